// The history as the window keeps it, and the Trends window it opens.

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QMetaObject>
#include <QSettings>

#include <algorithm>
#include <cstdio>

#include "app/CBMSDlg.h"
#include "app/HistoryTrendsSource.h"
#include "data/Text.h"
#include "report/ReportModule.h"
#include "serial/HandOff.h"
#include "serial/PortList.h"

namespace bms::app {

namespace {

// The module beside the program (a build tree), else where the package installs it.
trends::TrendsFactory LoadTrendsModule(QString& error) {
    const QStringList candidates = {
        QDir(QCoreApplication::applicationDirPath()).filePath("bms-trends.so"),
        QStringLiteral(BMS_TRENDS_MODULE_INSTALL_PATH)};
    for (const QString& path : candidates) {
        if (!QFileInfo::exists(path)) {
            continue;
        }
        // Never unloaded: the window it makes lives as long as the program.
        QLibrary library(path);
        const auto create = reinterpret_cast<trends::CreateTrendsViewFunction>(
            library.resolve(trends::kCreateTrendsViewSymbol));
        if (create == nullptr) {
            error = library.errorString();
            return {};
        }
        return [create](const trends::TrendsSetup& setup, QWidget* parent) {
            return create(&setup, parent);
        };
    }
    error = QStringLiteral("%1 is missing").arg(candidates.constLast());
    return {};
}

}  // namespace

void CBMSDlg::SetHistoryFile(history::Result<std::string> path, bool createFolders,
                             bool allowNetworkFileSystem) {
    if (recorder_) {
        recorder_->Stop();
        recorder_.reset();
    }
    historyPath_ = std::move(path);
    historyCreateFolders_ = createFolders;
    historyOnNetwork_ = allowNetworkFileSystem;
}

void CBMSDlg::StartRecorder() {
    history::RecorderSettings settings;
    settings.path = **historyPath_;
    settings.createFolders = historyCreateFolders_;
    settings.open.allowNetworkFileSystem = historyOnNetwork_;
    settings.keepDays = std::max(0, QSettings().value(kKeepDaysKey, 0).toInt());
    // Both run on the recorder's thread: what they bring is taken up on the window's.
    auto handOn = [this](std::vector<history::Reading>&& readings) {
        const bool recorded = std::any_of(readings.begin(), readings.end(),
                                          [](const history::Reading& r) { return r.id != 0; });
        if (recorded) {
            QMetaObject::invokeMethod(this, HandOff([this] {
                                          if (trends_ != nullptr) {
                                              trends_->ReadingRecorded();
                                          }
                                      }),
                                      Qt::QueuedConnection);
        }
    };
    auto say = [this](const std::string& text) {
        // The window's one history message is the failure; the rest (recovery, clock, disk
        // space) goes to standard error, as the window has no place for them.
        if (text.rfind(history::Recorder::CannotWrite(""), 0) == 0) {
            const QString shown = QString::fromStdString(text);
            QMetaObject::invokeMethod(this, HandOff([this, shown] { ShowMessage(shown); }),
                                      Qt::QueuedConnection);
        } else {
            std::fprintf(stderr, "%s\n", text.c_str());
        }
    };
    recorder_ = std::make_unique<history::Recorder>(std::move(settings), *clock_, std::move(handOn),
                                                    std::move(say));
    recorder_->Start();
}

void CBMSDlg::RecordReading(const port::EndedCycle& cycle) {
    // A cycle the board answered nothing in is no reading of the pack.
    if (!historyPath_ || cycle.outcome.answered.empty() || recordClearedInCycle_) {
        return;
    }
    if (!*historyPath_) {
        // No file is known: said once, and nothing is recorded for the rest of the run.
        const QString text =
            QString::fromStdString(history::Recorder::CannotWrite(historyPath_->error()));
        historyPath_.reset();
        // Cycles end inside the link's own steps: the box waits until those are done.
        QMetaObject::invokeMethod(
            this, [this, text] { ShowMessage(text); }, Qt::QueuedConnection);
        return;
    }
    if (historyHeld_) {
        // A bound for a holder that never lets go; the demo's pre-fill takes a second or two.
        constexpr std::size_t kMaxHeld = 1000;
        if (heldReadings_.size() == kMaxHeld) {
            heldReadings_.erase(heldReadings_.begin());
        }
        heldReadings_.push_back(cycle.reading);
        return;
    }
    if (!recorder_) {
        StartRecorder();
    }
    recorder_->Submit(cycle.reading);
}

void CBMSDlg::ReleaseHistoryFile() {
    historyHeld_ = false;
    std::vector<history::Reading> held = std::move(heldReadings_);
    heldReadings_.clear();
    if (historyPath_ && *historyPath_ && !held.empty()) {
        if (!recorder_) {
            StartRecorder();
        }
        for (history::Reading& reading : held) {
            recorder_->Submit(std::move(reading));
        }
    }
    // What the holder wrote is there to show now.
    if (trends_ != nullptr) {
        trends_->ReadingRecorded();
    }
}

bool CBMSDlg::WatchedByUser() const {
    return isActiveWindow() || (trends_ != nullptr && trends_->widget()->isActiveWindow());
}

void CBMSDlg::OnTrends() {
    if (trends_ == nullptr) {
        if (!trendsFactory_) {
            QString error;
            trendsFactory_ = LoadTrendsModule(error);
            if (!trendsFactory_) {
                ShowMessage("The Trends window cannot be opened: " + error);
                return;
            }
        }
        if (!trendsSource_) {
            trendsSource_ = std::make_unique<HistoryTrendsSource>(
                historyPath_ && *historyPath_ ? **historyPath_ : std::string());
        }
        trends::TrendsSetup setup;
        setup.source = trendsSource_.get();
        setup.sessionStart = sessionStart_;
        setup.now = [this] { return clock_->Now(); };
        setup.showMessage = [this](const QString& text) { ShowMessage(text); };
        if (saveFileChooser_) {
            setup.chooseSaveFile = saveFileChooser_;
        }
        // The report module is loaded by the first report, on the window's thread.
        setup.writeReport = [](const service::ReportContent& content, const std::string& path,
                               std::string& error) {
            static report::WriteReportFunction write = nullptr;
            if (write == nullptr) {
                std::string why;
                write = report::LoadReportModule(why);
                if (write == nullptr) {
                    error = "the report module cannot be loaded: " + why;
                    return false;
                }
            }
            return write(&content, path.c_str(), &error);
        };
        trends_ = trendsFactory_(setup, this);
        if (trends_ == nullptr) {
            ShowMessage("The Trends window cannot be opened.");
            return;
        }
    }
    trends_->ShowPack(std::string(VisibleText(record_.m_serialNumber)));
    QWidget* window = trends_->widget();
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace bms::app
