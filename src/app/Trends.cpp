// The history as the window keeps it, and the Trends window it opens.

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QMetaObject>

#include "app/CBMSDlg.h"
#include "app/HistoryTrendsSource.h"
#include "data/Text.h"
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

void CBMSDlg::SetHistoryFile(history::Result<std::string> path, bool createFolders) {
    history_ = HistoryRecorder(std::move(path), createFolders);
}

void CBMSDlg::RecordReading(const CycleOutcome& outcome) {
    // A cycle the board answered nothing in is no reading of the pack.
    if (!history_.enabled() || outcome.answered.empty() || recordClearedInCycle_) {
        return;
    }
    const history::Reading reading =
        history::TakeReading(record_, outcome, PortToOpen(selectedPortText_));
    HistoryRecorder::Outcome recorded = history_.Record(reading);
    if (recorded.error) {
        // Cycles end inside the link's own steps: the box waits until those are done.
        const QString text =
            "The history file cannot be written: " + QString::fromStdString(*recorded.error);
        QMetaObject::invokeMethod(
            this, [this, text] { ShowMessage(text); }, Qt::QueuedConnection);
        return;
    }
    if (recorded.id && trends_ != nullptr) {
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
            trendsSource_ = std::make_unique<HistoryTrendsSource>(history_);
        }
        trends::TrendsSetup setup;
        setup.source = trendsSource_.get();
        setup.sessionStart = sessionStart_;
        setup.now = [this] { return clock_->Now(); };
        setup.showMessage = [this](const QString& text) { ShowMessage(text); };
        if (saveFileChooser_) {
            setup.chooseSaveFile = saveFileChooser_;
        }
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
