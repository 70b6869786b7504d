#pragma once

// Shared pieces of the main window's tests: the application object, a shown window with its
// seams replaced, a simulated board on a pseudo-terminal, and pixel and barcode helpers.

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QStringList>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TestApplication.h"
#include "app/CBMSDlg.h"
#include "app/WindowObserver.h"
#include "data/Clock.h"
#include "sim/SimulatedBoard.h"

namespace bms::app::test {

using testsupport::EnsureApplication;

// What a window tells its observer, kept: the link's last status, the cycles that ended, the
// answers decoded.
class WindowWatch final : public WindowObserver {
public:
    void LinkChanged(const LinkStatus& status) override { link = status; }
    void ValueAnswered(std::uint8_t code) override { answered.push_back(code); }
    void CycleEnded(const port::EndedCycle& cycle) override { cycles.push_back(cycle); }
    void Closed() override { closed = true; }

    std::uint64_t cyclesEnded() const { return cycles.size(); }
    std::optional<CycleOutcome> lastEnded() const {
        return cycles.empty() ? std::nullopt : std::optional<CycleOutcome>(cycles.back().outcome);
    }

    LinkStatus link;
    std::vector<port::EndedCycle> cycles;
    std::vector<std::uint8_t> answered;
    bool closed = false;
};

// A control of the window by its name (its caption, or the label beside it); null when none.
QWidget* Find(CBMSDlg& dlg, const QString& name);

// A shown main window whose messages, links and save dialog are recorded instead of shown.
class WindowHarness {
public:
    explicit WindowHarness(std::vector<std::string> extraPorts = {});
    ~WindowHarness();

    CBMSDlg& dlg() { return *dlg_; }
    QWidget* control(const QString& name) { return Find(*dlg_, name); }
    QImage Grab() { return dlg_->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // What the user was told, in order. onMessage runs while the box is "open".
    std::vector<std::string> messages;
    std::function<void(const QString& text)> onMessage;
    std::vector<QUrl> openedUrls;
    std::vector<QString> proposedNames;
    QString savePath;  // what the save dialog returns; empty: cancelled
    WindowWatch watch;

private:
    std::unique_ptr<CBMSDlg> dlg_;
};

// A simulated board, started.
std::unique_ptr<sim::SimulatedBoard> StartBoard(const sim::PackProfile& pack,
                                                sim::FaultOptions faults = {});

// A simulated board, started, with a symbolic link at linkPath to its terminal.
std::unique_ptr<sim::SimulatedBoard> StartBoardOnLink(const sim::PackProfile& pack,
                                                      const std::string& linkPath,
                                                      sim::FaultOptions faults = {});

// Waits, processing events, until done() or the time is up; for something that is to happen,
// never to show that something does not. The time is longer under the sanitizers, where
// everything runs several times slower.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs);

// The text a value box or static text shows.
QString ControlText(CBMSDlg& dlg, const QString& name);

QRgb PixelAt(const QImage& image, int x, int y);
// The colour inside lamp n (1..10) as shown in a grab of the window.
QRgb LampColour(CBMSDlg& dlg, const QImage& grab, int lamp);

// Reads the Code 128 symbol in the barcode strip of a grab with zbar; empty when none.
std::string ReadBarcode(const QImage& grab);

}  // namespace bms::app::test

namespace bms::app::test {
// Hides and shows the window, so that the window system paints it as it would after it had
// been covered or minimised.
void PaintByWindowSystem(QWidget& window);
}  // namespace bms::app::test
