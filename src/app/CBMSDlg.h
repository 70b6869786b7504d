#pragma once

// The main window: owns the battery record and the link controller (its port session), and
// every user action and timer of the program arrives here.

#include <QDialog>
#include <QFont>
#include <QImage>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/LinkController.h"
#include "app/StaleMarks.h"
#include "app/WindowObserver.h"
#include "data/BatteryData.h"
#include "data/BatteryDisplay.h"
#include "data/Clock.h"
#include "history/Recorder.h"
#include "port/PortSession.h"
#include "serial/AdapterMatch.h"
#include "serial/PortOpener.h"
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

inline const QColor backgroundColour(181, 207, 232);
inline const QColor frameColour(214, 228, 243);
// The text of a value that the last read cycle left unanswered.
inline const QColor staleTextColour(128, 128, 128);

class CBMSDlg final : public QDialog, public BatteryDisplay, private LinkWindow {
public:
    // Seams, so that tests see what a user would and nothing leaves the machine.
    // Called with the built box instead of running it; the default runs it modally.
    using MessageHook = std::function<void(QMessageBox& box)>;
    using UrlOpener = std::function<bool(const QUrl& url)>;
    // Returns the chosen path (UTF-8), or an empty text when the user cancelled.
    using SaveFileChooser = std::function<QString(QWidget* parent, const QString& proposed)>;

    // extraPorts: paths listed beside the system's ports (--port, the demo board).
    // opener: the process's port opener; none gives the window one of its own.
    explicit CBMSDlg(std::vector<std::string> extraPorts = {}, PortOpener* opener = nullptr,
                     QWidget* parent = nullptr);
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
    // The link's pacing and rests, from the next open (the default is the board's).
    void SetLinkTimings(port::SessionTimings timings);
    // One follower of the window's link and messages; none to stop.
    void SetObserver(WindowObserver* observer) { observer_ = observer; }
    // Records every reading in the file at path (or says once why it cannot); without a
    // call nothing is recorded. createFolders: the default file's folders are made.
    // allowNetworkFileSystem: the user named a file on NFS or SMB/CIFS and means it.
    void SetHistoryFile(history::Result<std::string> path, bool createFolders,
                        bool allowNetworkFileSystem = false);
    // Until ReleaseHistoryFile, readings wait in memory and the file is not opened: another
    // writer has it first (the demo's pre-fill), and the window's readings come after its own.
    void HoldHistoryFile() { historyHeld_ = true; }
    void ReleaseHistoryFile();
    // The user's settings key of the days raw readings are kept (0, the default: all).
    static constexpr const char* kKeepDaysKey = "history/keepDays";
    // Makes the Trends window; the default loads it from the trends module.
    void SetTrendsFactory(trends::TrendsFactory factory) { trendsFactory_ = std::move(factory); }

    // Every message of the window goes through here: modal, one OK button, no icon.
    void ShowMessage(const QString& text) override;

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
    void OnPaint();
    void OnOK();

    // The link. OpenLink starts opening the chosen port and is false, with its message, when
    // none is chosen; "Serial ports open failure." comes when the open ends in failure.
    bool OpenLink();
    void StartCycle();
    void StopCycle();
    void ShutdownLink();
    void FillPortList();
    // Every read cycle ends here, once, however it ended.
    void OnCycleEnded(const port::EndedCycle& cycle);
    // Keeps the reading of an ended cycle in the history file.
    void RecordReading(const port::EndedCycle& cycle);
    void StartRecorder();
    // The watchdog counts stale requests while the user looks at this window or its Trends.
    bool WatchedByUser() const override;
    // While auto read waits for a lost adapter: reopens it when it is back.
    void LookForAdapter();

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
    void ResetBatteryData() override;

    // The record the window shows; the date record dialog and the log read it.
    CBatteryData& record() { return record_; }
    // Whether readings are recorded (a history file is set).
    bool recording() const { return historyPath_.has_value(); }
    // Null until "Trends" was first clicked.
    trends::TrendsView* trendsView() const { return trends_; }
    const QImage& surfaceLayer() const;
    int autoReadInterval() const { return link_->AutoReadInterval(); }
    const std::string& selectedPortText() const { return selectedPortText_; }
    int selectedPortIndex() const { return selectedPortIndex_; }
    const QFont& cellTextFont() const { return cellTextFont_; }
    const QFont& titleFont() const { return titleFont_; }
    const QFont& serialLabelFont() const { return serialLabelFont_; }

    // The proposed name of a saved log: characters that cannot stand in a file name become
    // "_", so that a board can never steer the save into another folder.
    static QString SafeFileName(const QString& serialNumber);

    void reject() override;  // Escape, the close box: the exit sequence

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildControls();  // DialogLayout.cpp
    void MakeFonts();
    void WireControls();
    void ShowIntervalControls(bool show);
    // A control by its number in the template.
    QWidget* control(int id) const;
    void PaintLampColour(int lamp, QRgb colour);
    QImage CellPicture(int number);

    // What the link controller asks of the window.
    const std::string& SelectedPortText() const override { return selectedPortText_; }
    bool AutoReadTicked() const override;
    void UntickAutoRead() override;
    int IntervalFromBox() const override;
    void ShowAdapterWait(const std::string& portText) override;
    void ChoosePortQuietly(const std::string& listText) override;
    std::vector<PortDescription> PresentPorts() const override { return portLister_(); }
    const std::vector<PortDescription>& ListedPorts() const override { return listedPorts_; }
    // Lists the system's ports and the extra ones in the port list, silently.
    void ListPorts();
    void ValueAnswered(std::uint8_t code) override;
    void CycleStarted() override { recordClearedInCycle_ = false; }
    void CycleEnded(const port::EndedCycle& cycle) override { OnCycleEnded(cycle); }
    void LinkChanged() override;

    void ShowStaleMarks();
    void ShowValueMark(int control);
    // The exit sequence's steps after each of its pauses.
    void ExitAfterFirstPause();

    // The session decodes into the record and draws through this window; a clock that
    // follows SetClock is what it reads the time from.
    class FollowingClock final : public Clock {
    public:
        explicit FollowingClock(const Clock* const& clock) : clock_(clock) {}
        std::int64_t Now() const override { return clock_->Now(); }
        int TimeZoneBiasMinutes() const override { return clock_->TimeZoneBiasMinutes(); }

    private:
        const Clock* const& clock_;
    };

    CBatteryData record_;

    StaleMarks staleMarks_;
    // The file, or why none is known (said at the first reading); none: nothing recorded.
    std::optional<history::Result<std::string>> historyPath_;
    bool historyCreateFolders_ = false;
    bool historyOnNetwork_ = false;
    // Made at the first reading, so that the window shows without waiting for the disk.
    std::unique_ptr<history::Recorder> recorder_;
    bool historyHeld_ = false;
    std::vector<history::Reading> heldReadings_;
    // Set when the record was cleared while a cycle may still run: that cycle's reading
    // would be of the cleared record, so it is not kept.
    bool recordClearedInCycle_ = false;
    std::int64_t sessionStart_ = 0;
    std::unique_ptr<HistoryTrendsSource> trendsSource_;
    trends::TrendsFactory trendsFactory_;
    trends::TrendsView* trends_ = nullptr;  // owned by this window as a Qt child
    PortLister portLister_;
    std::vector<PortDescription> listedPorts_;  // as the port list was last filled

    SystemClock systemClock_;
    const Clock* clock_ = &systemClock_;
    FollowingClock followingClock_{clock_};
    std::vector<std::string> extraPorts_;
    std::string selectedPortText_;
    int selectedPortIndex_ = -1;
    bool redrawing_ = false;
    std::array<std::int32_t, CBatteryData::kCellCount> drawnVoltage_{};
    std::array<bool, CBatteryData::kCellCount> cellShownStale_{};
    bool activatedOnce_ = false;
    bool surfaceWatched_ = false;
    bool exiting_ = false;
    WindowObserver* observer_ = nullptr;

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

    // Last: its session decodes into the record and draws on the controls above, and what
    // it reports at its end still finds them.
    std::unique_ptr<LinkController> link_;
};

// Fonts Verdana and Arial are not free to install; their metric twins stand in.
void InstallFontSubstitutions();

}  // namespace bms::app
