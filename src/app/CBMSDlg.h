#pragma once

// The main window: owns the serial port service, the battery record, the frame assembler
// and the link state, and every user action and timer of the program arrives here.

#include <QBasicTimer>
#include <QDialog>
#include <QEvent>
#include <QFont>
#include <QImage>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "data/BatteryData.h"
#include "data/BatteryDisplay.h"
#include "data/Clock.h"
#include "link/FrameAssembler.h"
#include "link/LinkState.h"
#include "link/ReadCycle.h"
#include "link/ReceivePath.h"
#include "serial/CComPort.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QUrl;

namespace bms::app {

class LampFrame;
class LinkLabel;
class PortComboBox;
class UpDownControl;
class WindowSurface;

// Posted by the receive path for each accepted frame; carries a copy of the frame.
inline const QEvent::Type WM_FRAME_RECEIVED = static_cast<QEvent::Type>(QEvent::User + 0x101);

inline const QColor backgroundColour(181, 207, 232);
inline const QColor frameColour(214, 228, 243);

class CBMSDlg final : public QDialog, public BatteryDisplay {
public:
    // Seams, so that tests see what a user would and nothing leaves the machine.
    // Called with the built box instead of running it; the default runs it modally.
    using MessageHook = std::function<void(QMessageBox& box)>;
    using UrlOpener = std::function<bool(const QUrl& url)>;
    // Returns the chosen path (UTF-8), or an empty text when the user cancelled.
    using SaveFileChooser = std::function<QString(QWidget* parent, const QString& proposed)>;

    // extraPorts: paths listed beside the system's ports (--port, the demo board).
    explicit CBMSDlg(std::vector<std::string> extraPorts = {}, QWidget* parent = nullptr);
    ~CBMSDlg() override;

    // Lists the ports and chooses portText as if the user had, without any link shutdown.
    bool SelectPortAtStart(const std::string& portText);

    void SetMessageHook(MessageHook hook) { messageHook_ = std::move(hook); }
    void SetUrlOpener(UrlOpener opener) { urlOpener_ = std::move(opener); }
    void SetSaveFileChooser(SaveFileChooser chooser) { saveFileChooser_ = std::move(chooser); }
    void SetClock(const Clock* clock) { clock_ = clock != nullptr ? clock : &systemClock_; }

    // Every message of the window goes through here: modal, one OK button, no icon.
    void ShowMessage(const QString& text);

    // Handlers of the message table.
    void OnReadData();
    void OnAutoRead();
    void OnSaveData();
    void OnDateRecord();
    void OnExit();
    void OnPortSelChange(int index);
    void OnPortDropDown();
    void OnWebLinkClick(const QString& target);
    void OnMailLinkClick(const QString& target);
    void OnTimer(int timerId);
    void OnFrameReceived(const std::vector<std::uint8_t>& frame);
    void OnPaint();
    void OnOK();

    // The link.
    bool OpenLink();
    void StartCycle();
    void StopCycle();
    void ShutdownLink();
    void FillPortList();

    // Drawing straight onto the window surface.
    void DrawLamp(int lamp, std::uint8_t state) override;
    void GreyLamps(int count) override;
    void DrawCell(int cell, std::int32_t voltage) override;
    void ShowSerialNumber(const std::string& text) override;
    void SetControlText(int control, const std::string& text) override;
    void EnableControl(int control, bool enabled) override;
    void ClearBarcode();
    // fromRedraw: a text that cannot be encoded draws nothing and says nothing.
    void DrawBarcode(const std::string& text, bool fromRedraw = false);
    void RedrawAll();
    void ResetBatteryData();

    // For tests and screen readers: a control by its number, or by caption when unnumbered.
    QWidget* control(int id) const;
    CBatteryData& record() { return record_; }
    LinkState& link() { return link_; }
    CComPort& port() { return port_; }
    CycleRunner& cycles() { return runner_; }
    const QImage& surfaceLayer() const;
    int autoReadInterval() const { return autoReadInterval_; }
    const std::string& selectedPortText() const { return selectedPortText_; }
    int selectedPortIndex() const { return selectedPortIndex_; }
    bool autoReadRunning() const { return autoReadTimer_.isActive(); }
    bool watchdogRunning() const { return watchdogTimer_.isActive(); }
    std::uint64_t framesDecoded() const { return framesDecoded_; }
    const QFont& cellTextFont() const { return cellTextFont_; }
    const QFont& titleFont() const { return titleFont_; }
    const QFont& serialLabelFont() const { return serialLabelFont_; }

    // The proposed name of a saved log: characters that cannot stand in a file name become
    // "_", so that a board can never steer the save into another folder.
    static QString SafeFileName(const QString& serialNumber);

    void reject() override;  // Escape, the close box: the exit sequence

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void BuildControls();  // DialogLayout.cpp
    void MakeFonts();
    void WireControls();
    void ShowIntervalControls(bool show);
    int IntervalFromBox() const;
    void PaintLampColour(int lamp, QRgb colour);
    QImage CellPicture(int number);

    // Lifetime order matters: the runner's workers write to the port and the link, and the
    // port's reader feeds the assembler and the link, so these go in reverse.
    LinkState link_;
    FrameAssembler assembler_;
    ReceiveTarget receiveTarget_{};
    CComPort port_;
    CycleRunner runner_;
    CBatteryData record_;

    SystemClock systemClock_;
    const Clock* clock_ = &systemClock_;
    std::vector<std::string> extraPorts_;
    std::string selectedPortText_;
    int selectedPortIndex_ = -1;
    int autoReadInterval_ = 5000;
    bool redrawing_ = false;
    std::array<std::int32_t, CBatteryData::kCellCount> drawnVoltage_{};
    std::uint64_t framesDecoded_ = 0;
    bool activatedOnce_ = false;
    bool surfaceWatched_ = false;

    QBasicTimer autoReadTimer_;  // timer 1
    QBasicTimer watchdogTimer_;  // timer 2

    QFont dialogFont_;
    QFont titleFont_;
    QFont serialLabelFont_;
    QFont cellTextFont_;
    std::map<int, QImage> cellPictures_;

    std::map<int, QWidget*> controls_;
    std::array<LampFrame*, 10> lamps_{};
    PortComboBox* portList_ = nullptr;
    QCheckBox* autoReadBox_ = nullptr;
    QLineEdit* intervalBox_ = nullptr;
    UpDownControl* intervalUpDown_ = nullptr;
    QLabel* secLabel_ = nullptr;
    QPushButton* readDataButton_ = nullptr;
    QPushButton* saveDataButton_ = nullptr;
    QPushButton* exitButton_ = nullptr;
    QPushButton* dateRecordButton_ = nullptr;
    LinkLabel* webLink_ = nullptr;
    LinkLabel* mailLink_ = nullptr;
    WindowSurface* surface_ = nullptr;

    MessageHook messageHook_;
    UrlOpener urlOpener_;
    SaveFileChooser saveFileChooser_;
};

// Fonts Verdana and Arial are not free to install; their metric twins stand in.
void InstallFontSubstitutions();

}  // namespace bms::app
