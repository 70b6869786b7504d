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
    EnsureApplication();
    dlg_ = std::make_unique<CBMSDlg>(std::move(extraPorts));
    dlg_->port().SetClosePauseForTesting(20);
    dlg_->SetMessageHook([this](QMessageBox& box) {
        messages.push_back(box.text().toStdString());
        if (onMessage) {
            onMessage(box.text());
        }
    });
    dlg_->SetUrlOpener([this](const QUrl& url) {
        openedUrls.push_back(url);
        return true;
    });
    dlg_->SetSaveFileChooser([this](QWidget*, const QString& proposed) {
        proposedNames.push_back(proposed);
        return savePath;
    });
    dlg_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
    QTest::qWait(20);
}

WindowHarness::~WindowHarness() {
    dlg_.reset();
}

std::unique_ptr<sim::SimulatedBoard> StartBoard(const sim::PackProfile& pack,
                                                sim::FaultOptions faults) {
    auto board = std::make_unique<sim::SimulatedBoard>(pack, faults);
    std::string error;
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

QString ControlText(CBMSDlg& dlg, int id) {
    if (auto* edit = qobject_cast<QLineEdit*>(dlg.control(id))) {
        return edit->text();
    }
    auto* label = qobject_cast<QLabel*>(dlg.control(id));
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
    while (!done()) {
        if (timer.elapsed() > qint64{timeoutMs} * kSlowdown) {
            return false;
        }
        QTest::qWait(10);
    }
    return true;
}

QRgb PixelAt(const QImage& image, int x, int y) {
    return image.pixel(x, y) | 0xFF000000u;
}

QRgb LampColour(CBMSDlg& dlg, const QImage& grab, int lamp) {
    static constexpr int kLampIds[10] = {1004, 1008, 1003, 1009, 1000,
                                         1005, 1002, 1007, 1001, 1006};
    const QRect inside = view::LampInside(dlg.control(kLampIds[lamp - 1])->geometry());
    return PixelAt(grab, inside.center().x(), inside.center().y());
}

std::string ReadBarcode(const QImage& grab) {
    // The strip and some window background on each side, enlarged so that one-pixel
    // modules are plain to the reader.
    constexpr int kScale = 3;
    const QRect area(view::kBarcodeLeft - 20, view::kBarcodeTop, 300, view::kBarcodeHeight);
    const QImage grey = grab.copy(area)
                            .scaled(area.width() * kScale, area.height() * kScale,
                                    Qt::IgnoreAspectRatio, Qt::FastTransformation)
                            .convertToFormat(QImage::Format_Grayscale8);
    const int width = grey.width();
    const int height = grey.height();
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height));
    for (int y = 0; y < height; ++y) {
        std::memcpy(&pixels[static_cast<std::size_t>(y * width)], grey.constScanLine(y),
                    static_cast<std::size_t>(width));
    }
    return testsupport::DecodeCode128(pixels, width, height);
}

}  // namespace bms::app::test

namespace bms::app::test {
void PaintByWindowSystem(QWidget& window) {
    window.hide();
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
