// The Trends window's questions to the history and the answers it takes: every query runs on
// the window's query thread, every answer is taken on the window's thread, and an answer to
// a load that a newer one superseded is dropped.

#include <QFileDialog>
#include <QLineSeries>
#include <QMetaObject>

#include <memory>

#include "serial/HandOff.h"
#include "trends/TrendsWindow.h"

namespace bms::trends {

namespace {

using history::ChartSeries;
using history::Reading;

// A file name proposed from a board's serial number: nothing of it may lead elsewhere.
QString SafeName(const std::string& serialNumber) {
    QString name;
    for (const char c : serialNumber) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        name += plain ? QChar::fromLatin1(c) : QChar('_');
    }
    return (name.isEmpty() ? QStringLiteral("trends") : name) + QStringLiteral(".csv");
}

}  // namespace

// What the query thread found for a load.
struct TrendsWindow::LoadAnswer {
    std::string serialNumber;  // resolved: empty when no pack is recorded
    std::optional<history::Result<history::ChartData>> chart;
    std::optional<Reading> latest;
};

void TrendsWindow::Load(std::string serialNumber, Range range) {
    const std::uint64_t generation = ++generation_;
    loading_ = true;
    // A follow waiting in the queue is dropped for this load, one running is not looked at.
    following_ = false;
    const TrendsLoad load = TrendsModel::Plan(std::move(serialNumber), range, Columns(),
                                              setup_.sessionStart, setup_.now());
    TrendsSource* source = setup_.source;
    queries_.Post(QueryThread::Kind::Refresh, [this, source, generation, load] {
        auto answer = std::make_shared<LoadAnswer>();
        answer->serialNumber = load.serialNumber;
        if (answer->serialNumber.empty()) {
            history::Result<std::optional<std::string>> last = source->LastSerialNumber();
            if (last && *last) {
                answer->serialNumber = **last;
            }
        }
        if (!answer->serialNumber.empty()) {
            // Up to the pack's last reading.
            answer->chart =
                source->Chart(answer->serialNumber, load.since, std::nullopt, load.columns);
            // The reading recorded last, not the one of the latest time: after the clock was
            // set back, the newest reading can carry an earlier time than older ones.
            if (*answer->chart && (*answer->chart)->readings > 0) {
                history::Result<std::optional<Reading>> newest =
                    source->LatestReading(answer->serialNumber);
                if (newest && *newest) {
                    answer->latest = std::move(**newest);
                }
            }
        }
        QMetaObject::invokeMethod(
            this, HandOff([this, generation, load, answer] { Loaded(generation, load, *answer); }),
            Qt::QueuedConnection);
    });
}

void TrendsWindow::Loaded(std::uint64_t generation, const TrendsLoad& load, LoadAnswer& answer) {
    if (generation != generation_) {
        return;
    }
    loading_ = false;
    const history::ChartData* chart = nullptr;
    if (answer.chart) {
        if (*answer.chart) {
            chart = &**answer.chart;
        } else {
            setup_.showMessage(QStringLiteral("The history cannot be read: ") +
                               QString::fromStdString(answer.chart->error()));
        }
    }
    model_.Loaded(load, answer.serialNumber, chart, std::move(answer.latest));
    wantedSerial_ = model_.serialNumber();
    DrawAll();
    if (followWanted_) {
        followWanted_ = false;
        Follow();
    }
}

void TrendsWindow::ReadingRecorded() {
    Follow();
}

void TrendsWindow::Follow() {
    if (loading_ || following_) {
        followWanted_ = true;
        return;
    }
    if (model_.serialNumber().empty()) {
        Load(wantedSerial_, wantedRange_);
        return;
    }
    following_ = true;
    const std::uint64_t generation = generation_;
    const std::int64_t afterId = model_.lastId();
    const std::string serialNumber = model_.serialNumber();
    TrendsSource* source = setup_.source;
    queries_.Post(QueryThread::Kind::Refresh, [this, source, generation, afterId, serialNumber] {
        auto readings = std::make_shared<history::Result<std::vector<Reading>>>(
            source->ReadingsAfter(afterId, serialNumber));
        QMetaObject::invokeMethod(
            this, HandOff([this, generation, readings] { Followed(generation, *readings); }),
            Qt::QueuedConnection);
    });
}

void TrendsWindow::Followed(std::uint64_t generation,
                            history::Result<std::vector<Reading>>& readings) {
    if (generation != generation_) {
        return;
    }
    following_ = false;
    if (readings) {
        std::array<qsizetype, history::kChartSeriesCount> drawn{};
        for (std::size_t n = 0; n < series_.size(); ++n) {
            drawn[n] = model_.points(static_cast<ChartSeries>(n)).size();
        }
        if (model_.Follow(*readings)) {
            Load(wantedSerial_, wantedRange_);
            return;
        }
        for (std::size_t n = 0; n < series_.size(); ++n) {
            series_[n]->append(model_.points(static_cast<ChartSeries>(n)).mid(drawn[n]));
        }
        if (!readings->empty()) {
            ShowLatest();
            FitAxes();
        }
    }
    if (followWanted_) {
        followWanted_ = false;
        Follow();
    }
}

void TrendsWindow::ExportCsv() {
    if (model_.serialNumber().empty()) {
        setup_.showMessage(QStringLiteral("No pack has been recorded yet."));
        return;
    }
    const QString proposed = SafeName(model_.serialNumber());
    QString path;
    if (setup_.chooseSaveFile) {
        path = setup_.chooseSaveFile(this, proposed);
    } else {
        path = QFileDialog::getSaveFileName(this, QStringLiteral("Export CSV"), proposed,
                                            QStringLiteral("CSV files (*.csv)"), nullptr,
                                            QFileDialog::DontUseNativeDialog);
    }
    if (path.isEmpty()) {
        return;
    }
    ++exports_;
    TrendsSource* source = setup_.source;
    queries_.Post(
        QueryThread::Kind::Keep, [this, source, file = path.toStdString(), filter = ShownRange()] {
            const history::Status written =
                source->ExportCsv(file, filter, [this] { return !queries_.stopping(); });
            QMetaObject::invokeMethod(this, HandOff([this, written] { Exported(written); }),
                                      Qt::QueuedConnection);
        });
}

void TrendsWindow::Exported(const history::Status& written) {
    --exports_;
    if (!written) {
        setup_.showMessage(QStringLiteral("The CSV file cannot be written: ") +
                           QString::fromStdString(written.error()));
    }
}

}  // namespace bms::trends
