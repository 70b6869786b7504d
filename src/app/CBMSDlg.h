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
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/StaleMarks.h"
#include "data/BatteryData.h"
#include "data/BatteryDisplay.h"
#include "data/Clock.h"
#include "history/Recorder.h"
#include "link/CycleEnd.h"
#include "link/FrameAssembler.h"
#include "link/LinkState.h"
#include "link/ReadCycle.h"
#include "link/ReceivePath.h"
#include "serial/AdapterMatch.h"
#include "serial/CComPort.h"
#include "trends/TrendsView.h"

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
class HistoryTrendsSource;
class UpDownControl;
class WindowSurface;

// Posted by the receive path for each accepted frame; carries a copy of the frame.
inline const QEvent::Type WM_FRAME_RECEIVED = static_cast<QEvent::Type>(QEvent::User + 0x101);
// Posted by the port's line-event callback when the device went away.
inline const QEvent::Type WM_DEVICE_LOST = static_cast<QEvent::Type>(QEvent::User + 0x102);
// Posted by a cycle's worker once its last request has gone out.
inline const QEvent::Type WM_CYCLE_SENT = static_cast<QEvent::Type>(QEvent::User + 0x103);

inline const QColor backgroundColour(181, 207, 232);
inline const QColor frameColour(214, 228, 243);
// The text of a value that the last read cycle left unanswered.
inline const QColor staleTextColour(128, 128, 128);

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
    // Where the window learns which serial ports the system has; tests stand in for it.
    using PortLister = std::function<std::vector<PortDescription>()>;
    void SetPortLister(PortLister lister);

    void SetMessageHook(MessageHook hook) { messageHook_ = std::move(hook); }
    void SetUrlOpener(UrlOpener opener) { urlOpener_ = std::move(opener); }
    void SetSaveFileChooser(SaveFileChooser chooser) { saveFileChooser_ = std::move(chooser); }
    void SetClock(const Clock* clock) { clock_ = clock != nullptr ? clock : &systemClock_; }
    // Records every reading in the file at path (or says once why it cannot); without a
    // call nothing is recorded. createFolders: the default file's folders are made.
    // allowNetworkFileSystem: the user named a file on NFS or SMB/CIFS and means it.
    void SetHistoryFile(history::Result<std::string> path, bool createFolders,
                        bool allowNetworkFileSystem = false);
    // The user's settings key of the days raw readings are kept (0, the default: all).
    static constexpr const char* kKeepDaysKey = "history/keepDays";
    // Makes the Trends window; the default loads it from the trends module.
    void SetTrendsFactory(trends::TrendsFactory factory) { trendsFactory_ = std::move(factory); }

    // Every message of the window goes through here: modal, one OK button, no icon.
    void ShowMessage(const QString& text);

    // Handlers of the message table.
    void OnReadData();
    void OnAutoRead();
    void OnSaveData();
    void OnDateRecord();
    void OnTrends();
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
    // Every read cycle ends here, once, however it ended.
    void OnCycleEnded(const CycleOutcome& outcome);
    // Keeps the reading of an ended cycle in the history file.
    void RecordReading(const CycleOutcome& outcome);
    void StartRecorder();
    // The watchdog counts stale requests while the user looks at this window or its Trends.
    bool WatchedByUser() const;
    // The port's device went away (an unplugged adapter).
    void OnDeviceLost();
    // While auto read waits for a lost adapter: reopens it when it is back.
    void LookForAdapter();
    // What the port's line-event callback does, from any thread; for tests of a loss.
    void SimulateLineEvent(int event);

    // Drawing straight onto the window surface.
    void DrawLamp(int lamp, std::uint8_t state) override;
    void GreyLamps(int count) override;
    void DrawCell(int cell, std::int32_t voltage) override;
    void ShowSerialNumber(const std::string& text) override;
    void ShowField(PackField field, const std::string& text) override;
    void EnableField(PackField field, bool enabled) override;
    void EnableDateRecord(bool enabled) override;
    void SetControlText(int control, const std::string& text);
    void EnableControl(int control, bool enabled);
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
    const CycleTracker& cycleTracker() const { return cycle_; }
    std::uint64_t cyclesEnded() const { return cyclesEnded_; }
    const std::optional<CycleOutcome>& lastEndedCycle() const { return lastEndedCycle_; }
    const StaleMarks& staleMarks() const { return staleMarks_; }
    // Whether readings are recorded (a history file is set).
    bool recording() const { return historyPath_.has_value(); }
    // Null until "Trends" was first clicked.
    trends::TrendsView* trendsView() const { return trends_; }
    bool waitingForAdapter() const { return waitingForAdapter_; }
    // The adapter as the system listed it when it was last opened.
    const PortDescription& adapter() const { return adapter_; }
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

    // What the port's callbacks get as their user pointer. The session tells a loss of the
    // port open now from one of a port closed since.
    struct PortUser {
        CBMSDlg* window;
        ReceiveTarget* target;
        std::atomic<std::uint64_t> session{0};
    };
    static void OnPortReceive(void* user, const std::uint8_t* bytes, std::size_t count);
    static void OnPortLineEvent(void* user, int event);
    // Opens the port the list shows as listText, silently; true when it is open.
    bool OpenPort(const std::string& listText);
    void OnDeviceLostEvent(std::uint64_t session);
    // Closes the port and clears the displays, as a shutdown does, whatever portOpen says.
    void CloseLinkAndReset();
    void OnCycleRequestsSent();
    void PollCycleEnd();
    void EndCycleWithLink();
    void WaitForAdapter();
    void EndAdapterWait();
    void ChoosePortQuietly(const std::string& listText);
    void OnValueAnswered(std::uint8_t code);
    void ShowStaleMarks();
    void ShowValueMark(int control);

    // Lifetime order matters: the runner's workers write to the port, the link and the
    // cycle tracker, and the port's reader feeds the assembler and the link, so these go in
    // reverse.
    LinkState link_;
    CycleTracker cycle_;
    FrameAssembler assembler_;
    ReceiveTarget receiveTarget_{};
    PortUser portUser_{this, &receiveTarget_};
    CComPort port_;
    CycleRunner runner_;
    CBatteryData record_;

    StaleMarks staleMarks_;
    // The file, or why none is known (said at the first reading); none: nothing recorded.
    std::optional<history::Result<std::string>> historyPath_;
    bool historyCreateFolders_ = false;
    bool historyOnNetwork_ = false;
    // Made at the first reading, so that the window shows without waiting for the disk.
    std::unique_ptr<history::Recorder> recorder_;
    // Set when the record was cleared while a cycle may still run: that cycle's reading
    // would be of the cleared record, so it is not kept.
    bool recordClearedInCycle_ = false;
    std::int64_t sessionStart_ = 0;
    std::unique_ptr<HistoryTrendsSource> trendsSource_;
    trends::TrendsFactory trendsFactory_;
    trends::TrendsView* trends_ = nullptr;  // owned by this window as a Qt child
    std::uint64_t cyclesEnded_ = 0;
    std::optional<CycleOutcome> lastEndedCycle_;
    std::uint64_t portSession_ = 0;
    PortDescription adapter_;
    bool waitingForAdapter_ = false;
    PortLister portLister_;

    SystemClock systemClock_;
    const Clock* clock_ = &systemClock_;
    std::vector<std::string> extraPorts_;
    std::string selectedPortText_;
    int selectedPortIndex_ = -1;
    int autoReadInterval_ = 5000;
    bool redrawing_ = false;
    std::array<std::int32_t, CBatteryData::kCellCount> drawnVoltage_{};
    std::array<bool, CBatteryData::kCellCount> cellShownStale_{};
    std::uint64_t framesDecoded_ = 0;
    bool activatedOnce_ = false;
    bool surfaceWatched_ = false;

    QBasicTimer autoReadTimer_;       // timer 1
    QBasicTimer watchdogTimer_;       // timer 2
    QBasicTimer adapterSearchTimer_;  // while waiting for a lost adapter
    QBasicTimer cycleEndTimer_;       // at the running cycle's answer deadline
    std::optional<CycleTracker::SteadyTime> cycleEndDeadline_;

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
    QPushButton* trendsButton_ = nullptr;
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
