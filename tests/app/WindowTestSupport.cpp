/*
 * Drives a real main window from a test: message boxes, link opening and the save dialog are
 * answered by recording callbacks, and the rest of the helpers wait on the window or read it back.
 * The callbacks are installed before the window is shown, so what it does from then on meets them.
 * Lookups go through Find, which records a test failure for an unknown name and still returns
 * null. Waiting means running the Qt event loop, because the window lives on the test's own thread
 * and does nothing while that thread blocks.
 */
#include "WindowTestSupport.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QWindow>

#include "ZbarDecode.h"
#include "app/AppSettings.h"
#include "view/SurfaceDrawing.h"

namespace bms::app::test {

WindowHarness::WindowHarness(std::vector<std::string> extraPorts) {
    // Qt aborts when a widget is made before the application object exists, so this comes ahead of
    // the dialog.
    EnsureApplication();
    dlg_ = std::make_unique<CBMSDlg>(std::move(extraPorts));
    // A port closed by one step of a test opens again at once in the next.
    port::SessionTimings timings;
    timings.closePause = std::chrono::milliseconds(20);
    dlg_->SetLinkTimings(timings);
    // The dialog keeps the address of a member and the hooks below capture this, so the harness
    // must stay where it was built.
    dlg_->SetObserver(&watch);
    dlg_->SetMessageHook([this](QMessageBox& box) {
        // Recorded before onMessage runs, so the callback already finds its own message at the
        // back of the list.
        messages.push_back(box.text().toStdString());
        if (onMessage) {
            onMessage(box.text());
        }
    });
    dlg_->SetUrlOpener([this](const QUrl& url) {
        openedUrls.push_back(url);
        return true;
    });
    // savePath is read when the dialog asks, so a test may set it at any time before it saves.
    dlg_->SetSaveFileChooser([this](QWidget*, const QString& proposed) {
        proposedNames.push_back(proposed);
        return savePath;
    });
    dlg_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
    QTest::qWait(20);
}

WindowHarness::~WindowHarness() {
    // Destroyed while watch and the recording lists still exist, whatever order the members are
    // declared in: what the dialog reports on its way out lands in live objects.
    dlg_.reset();
}

std::unique_ptr<sim::SimulatedBoard> StartBoard(const sim::PackProfile& pack,
                                                sim::FaultOptions faults) {
    auto board = std::make_unique<sim::SimulatedBoard>(pack, faults);
    std::string error;
    // A failed start is recorded with its reason, but the board is returned all the same, never
    // null.
    EXPECT_TRUE(board->Start(error)) << error;
    return board;
}

std::unique_ptr<sim::SimulatedBoard> StartBoardOnLink(const sim::PackProfile& pack,
                                                      const std::string& linkPath,
                                                      sim::FaultOptions faults) {
    auto board = std::make_unique<sim::SimulatedBoard>(pack, faults);
    std::string error;
    EXPECT_TRUE(board->Start(error, linkPath)) << error;
    return board;
}

QWidget* Find(CBMSDlg& dlg, const QString& name) {
    // Direct children only: a control nested in another widget is not found by its name.
    auto* widget = dlg.findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
    EXPECT_NE(widget, nullptr) << "no control named " << name.toStdString();
    return widget;
}

QString ControlText(CBMSDlg& dlg, const QString& name) {
    // Anything that is neither a line edit nor a label gives an empty string. A missing name runs
    // Find twice and so reports two failures.
    if (auto* edit = qobject_cast<QLineEdit*>(Find(dlg, name))) {
        return edit->text();
    }
    auto* label = qobject_cast<QLabel*>(Find(dlg, name));
    return label != nullptr ? label->text() : QString();
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
#ifdef BMS_SANITIZED
    constexpr int kSlowdown = 4;
#else
    constexpr int kSlowdown = 1;
#endif
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds returns true without any
    // event being processed. A limit of 3000 ms becomes 12000 ms under the sanitizers.
    while (!done()) {
        if (timer.elapsed() > qint64{timeoutMs} * kSlowdown) {
            return false;
        }
        QTest::qWait(10);
    }
    return true;
}

QRgb PixelAt(const QImage& image, int x, int y) {
    // The alpha byte is forced to opaque so that the result compares equal to a qRgb() value:
    // 0x00112233 becomes 0xFF112233.
    return image.pixel(x, y) | 0xFF000000u;
}

QRgb LampColour(CBMSDlg& dlg, const QImage& grab, int lamp) {
    // Lamps 1 to 10 by the labels beside them.
    static const char* const kLamps[10] = {"Temperature Error lamp",
                                           "OVPF lamp",
                                           "Bad Cell lamp",
                                           "Charge MOSFET fail lamp",
                                           "Over Temperature lamp",
                                           "Under Temperature lamp",
                                           "Over Voltage lamp",
                                           "Under Voltage lamp",
                                           "Over Current Charge lamp",
                                           "Over Current Discharge lamp"};
    // The lamp number must be 1 to 10, as it is not checked before it indexes the table. A direct
    // child's geometry is in window coordinates, which are those of the grab.
    const QRect inside = view::LampInside(Find(dlg, kLamps[lamp - 1])->geometry());
    return PixelAt(grab, inside.center().x(), inside.center().y());
}

std::string ReadBarcode(const QImage& grab) {
    // The strip and some window background on each side, enlarged so that one-pixel
    // modules are plain to the reader.
    constexpr int kScale = 3;
    const QRect area(view::kBarcodeLeft - 20, view::kBarcodeTop, 300, view::kBarcodeHeight);
    // Nearest-neighbour scaling keeps the bar edges hard; smoothing would blend narrow bars into
    // grey. The 300 pixel wide area becomes 900.
    const QImage grey = grab.copy(area)
                            .scaled(area.width() * kScale, area.height() * kScale,
                                    Qt::IgnoreAspectRatio, Qt::FastTransformation)
                            .convertToFormat(QImage::Format_Grayscale8);
    const int width = grey.width();
    const int height = grey.height();
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height));
    for (int y = 0; y < height; ++y) {
        // QImage aligns its scan lines to 4 bytes, so rows are copied one by one into a buffer
        // without padding, row y starting at y * width.
        std::memcpy(&pixels[static_cast<std::size_t>(y * width)], grey.constScanLine(y),
                    static_cast<std::size_t>(width));
    }
    return testsupport::DecodeCode128(pixels, width, height);
}

}  // namespace bms::app::test

namespace bms::app::test {
void PaintByWindowSystem(QWidget& window) {
    window.hide();
    // Without this wait the exposure check after show() could be met by the old, not yet hidden
    // state. A window that has no handle counts as hidden.
    WaitUntil(
        [&window] {
            return window.windowHandle() == nullptr || !window.windowHandle()->isExposed();
        },
        2000);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(20);
}
}  // namespace bms::app::test
