// The Trends window's questions to the history and the answers it takes: every query runs on
// the window's query thread, every answer is taken on the window's thread, and an answer to
// a load that a newer one superseded is dropped.

#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineSeries>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "serial/HandOff.h"
#include "trends/TrendsWindow.h"

namespace bms::trends {

namespace {

using history::ChartSeries;
using history::Reading;

// A file name proposed from a board's serial number: nothing of it may lead elsewhere.
QString SafeName(const std::string& serialNumber, const QString& fallback, const QString& ending) {
    QString name;
    for (const char c : serialNumber) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        name += plain ? QChar::fromLatin1(c) : QChar('_');
    }
    return (name.isEmpty() ? fallback : name) + ending;
}

// The technician's notes: a box of a few lines, or none when cancelled.
std::optional<QString> AskNotes(QWidget* parent) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Service report"));
    auto* text = new QPlainTextEdit(&dialog);
    text->setPlaceholderText(QStringLiteral("What was done, what the customer should know"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(
        new QLabel(QStringLiteral("The technician's notes for the report:"), &dialog));
    layout->addWidget(text, 1);
    layout->addWidget(buttons);
    dialog.resize(480, 280);
    // exec waits here but keeps the event loop going, so queued answers and timers still reach the
    // window while the box is open. An accepted empty box returns an empty text, not none.
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return text->toPlainText();
}

}  // namespace

// What the query thread found for a load.
struct TrendsWindow::LoadAnswer {
    std::string serialNumber;  // resolved: empty when no pack is recorded
    std::optional<history::Result<history::ChartData>> chart;
    std::optional<Reading> latest;
};

// Starts a load and puts every earlier load or follow out of date: each answer carries the
// generation it was asked under, and Loaded and Followed drop one that is not the current. With
// generations 7 and 8 asked quickly, only 8 is drawn even if 7 was already running. The plan is
// made on the window's thread and copied into the job.
void TrendsWindow::Load(std::string serialNumber, Range range) {
    const std::uint64_t generation = ++generation_;
    loading_ = true;
    // A follow waiting in the queue is dropped for this load, one running is not looked at.
    following_ = false;
    const TrendsLoad load =
        range == Range::Span
            ? TrendsModel::PlanSpan(std::move(serialNumber), span_.first, span_.second, Columns())
            : TrendsModel::Plan(std::move(serialNumber), range, Columns(), setup_.sessionStart,
                                setup_.now());
    TrendsSource* source = setup_.source;
    queries_.Post(QueryThread::Kind::Refresh, [this, source, generation, load] {
        auto answer = std::make_shared<LoadAnswer>();
        answer->serialNumber = load.serialNumber;
        if (answer->serialNumber.empty()) {
            // An empty serial number asks for the pack recorded last. If there is none either, the
            // number stays empty and no chart is asked for.
            history::Result<std::optional<std::string>> last = source->LastSerialNumber();
            if (last && *last) {
                answer->serialNumber = **last;
            }
        }
        if (!answer->serialNumber.empty()) {
            // Up to the pack's last reading, or the span's end.
            const std::optional<std::int64_t> until =
                load.range == TrendsRange::Span ? std::optional(load.until) : std::nullopt;
            answer->chart = source->Chart(answer->serialNumber, load.since, until, load.columns);
            if (load.range == TrendsRange::Span && *answer->chart &&
                (*answer->chart)->readings > 0) {
                // A span's figures are those at its end (a capacity test's last reading), not
                // the pack's as it is now.
                history::ReadingFilter end;
                end.serialNumber = answer->serialNumber;
                // Both bounds are the span's last second, so only readings of that second are
                // asked for, and the last of the list is taken. Without one there, latest stays
                // empty and so do the figures.
                end.since = load.until;
                end.until = load.until;
                history::Result<std::vector<Reading>> atEnd = source->Readings(end);
                if (atEnd && !atEnd->empty()) {
                    answer->latest = std::move(atEnd->back());
                }
            } else if (*answer->chart && (*answer->chart)->readings > 0) {
                // The reading recorded last, not the one of the latest time: after the clock
                // was set back, the newest reading can carry an earlier time than older ones.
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

// Fills the model, draws, and then starts what depends on the pack. A stale answer returns before
// loading_ is cleared, because the newer load is still on its way and will clear it.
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
    // The resolved number becomes the wanted one, so a later follow reloads this pack instead of
    // moving to whichever was recorded last. With nothing recorded it stays empty, and the next
    // load asks again.
    wantedSerial_ = model_.serialNumber();
    DrawAll();
    if (model_.serialNumber() != reviewedSerial_) {
        // Another pack: its diagnosis at once, and the chooser on it.
        reviewedSerial_ = model_.serialNumber();
        // What is known of the old pack's visits has to go before RequestReview, as the range to
        // review is worked out from it. The timer is stopped too, since it was set for the old
        // pack's readings.
        review_.reset();
        visitsKnown_ = false;
        knownVisits_.clear();
        reviewTimer_->stop();
        diagnosis_->ShowPending(QString::fromLatin1(reviewedSerial_), QString());
        RequestReview(true);
        ShowPackChoice();
    }
    if (followWanted_) {
        followWanted_ = false;
        Follow();
    }
}

void TrendsWindow::ReadingRecorded() {
    Follow();
}

// Fetches the readings after the last id the model has. One follow is out at a time, since two
// asked from the same id would draw the same readings twice. A request during a load or a follow
// just sets followWanted_, and the answer then asks once for all that has gathered: five readings
// recorded meanwhile cost one query.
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

// A stale answer returns without touching following_, which Load has cleared and a newer follow
// may have set again. After a failed query nothing is drawn, and the next follow starts from the
// same id.
void TrendsWindow::Followed(std::uint64_t generation,
                            history::Result<std::vector<Reading>>& readings) {
    if (generation != generation_) {
        return;
    }
    following_ = false;
    if (readings) {
        // The point counts before the model takes the readings mark where the new points begin:
        // with 500 before and 503 after, mid(500) hands the drawn line just the last 3.
        std::array<qsizetype, history::kChartSeriesCount> drawn{};
        for (std::size_t n = 0; n < series_.size(); ++n) {
            drawn[n] = model_.points(static_cast<ChartSeries>(n)).size();
        }
        if (!readings->empty()) {
            RequestReview(false);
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
    const QString proposed =
        SafeName(model_.serialNumber(), QStringLiteral("trends"), QStringLiteral(".csv"));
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
    // A Keep job, so a later one does not push it out of the queue. The filter is taken as the job
    // is posted, after the file was chosen, so the export covers the range at that moment. The
    // callback turns false once the thread is told to stop.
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

// One list query is out at a time. Requests made meanwhile are merged into listAgain_, and
// PacksLoaded then lists once more, so the final list is read after the last request.
void TrendsWindow::LoadPacks() {
    if (listing_) {
        listAgain_ = true;
        return;
    }
    listing_ = true;
    TrendsSource* source = setup_.source;
    queries_.Post(QueryThread::Kind::Packs, [this, source] {
        auto packs = std::make_shared<history::Result<std::vector<history::PackSummary>>>(
            source->ListPacks());
        QMetaObject::invokeMethod(this, HandOff([this, packs] { PacksLoaded(*packs); }),
                                  Qt::QueuedConnection);
    });
}

void TrendsWindow::PacksLoaded(history::Result<std::vector<history::PackSummary>>& packs) {
    listing_ = false;
    // A history not there yet, or not readable, offers nothing: the charts say why.
    packs_ = packs ? std::move(*packs) : std::vector<history::PackSummary>();
    // The box and packs_ have to keep the same order, as ShowPackChoice uses the position in one
    // as the index in the other. A combo box selects its first entry by itself when filled from
    // empty, so the choice is set after the last is added.
    packBox_->clear();
    for (const history::PackSummary& pack : packs_) {
        // Board texts as the plain text a combo box shows.
        QString text = QString::fromLatin1(pack.serialNumber);
        if (!pack.deviceName.empty()) {
            text += QStringLiteral("  \u2013  ") + QString::fromLatin1(pack.deviceName);
        }
        if (pack.lastTime) {
            text += QStringLiteral("  \u2013  last seen ") +
                    QDateTime::fromSecsSinceEpoch(*pack.lastTime)
                        .toString(QStringLiteral("yyyy-MM-dd hh:mm"));
        }
        if (pack.lastVerdict) {
            text +=
                QStringLiteral("  \u2013  ") + QString::fromStdString(pack.lastVerdict->verdict);
        }
        packBox_->addItem(text);
    }
    ShowPackChoice();
    if (listAgain_) {
        listAgain_ = false;
        LoadPacks();
    }
}

void TrendsWindow::ShowPackChoice() {
    const auto found =
        std::find_if(packs_.begin(), packs_.end(), [this](const history::PackSummary& pack) {
            return pack.serialNumber == model_.serialNumber();
        });
    if (found == packs_.end()) {
        packBox_->setCurrentIndex(-1);
        // A pack recorded since the list was read: read once more, not again and again for a
        // history that cannot list it.
        if (!model_.serialNumber().empty() && !listing_ && relisted_ != model_.serialNumber()) {
            relisted_ = model_.serialNumber();
            LoadPacks();
        }
        return;
    }
    packBox_->setCurrentIndex(static_cast<int>(found - packs_.begin()));
}

// With now set, a review starts at once, or after the running one by way of reviewAgain_. Without
// it, as for new readings, it waits until reviewIntervalMs_ has passed since the last review
// started.
void TrendsWindow::RequestReview(bool now) {
    if (model_.serialNumber().empty()) {
        return;
    }
    if (reviewing_) {
        // Once this one is in; a reading's review waits its turn below.
        reviewAgain_ = reviewAgain_ || now;
        // A timer already running is left alone: started afresh at each reading, it would be put
        // off again and again.
        if (!now && !reviewTimer_->isActive()) {
            reviewTimer_->start(reviewIntervalMs_);
        }
        return;
    }
    // New readings of a pack in a closed window wait until it is shown again.
    if (!now && !isVisible()) {
        reviewStale_ = true;
        return;
    }
    reviewStale_ = false;
    // Before the first review the clock is not valid and the whole interval counts as waited, so
    // nothing holds that review back. Otherwise the timer gets the rest: with an interval of 60000
    // ms and 45000 gone, 15000.
    const qint64 waited = sinceReview_.isValid() ? sinceReview_.elapsed() : reviewIntervalMs_;
    if (!now && waited < reviewIntervalMs_) {
        if (!reviewTimer_->isActive()) {
            reviewTimer_->start(static_cast<int>(reviewIntervalMs_ - waited));
        }
        return;
    }
    reviewTimer_->stop();
    StartReview();
}

// Turns the scope chosen on the diagnosis page into bounds for the review. With visits of 100 to
// 200 and 500 to 650, the first gives 100 to 200 and the last gives 500 with no end. Reviewed
// calls this again once it has the fresh visits and compares.
TrendsWindow::ReviewRange TrendsWindow::RangeToReview() const {
    const DiagnosisPage::Scope& scope = diagnosis_->scope();
    if (scope.kind == DiagnosisPage::Scope::Kind::All) {
        return {};
    }
    if (!visitsKnown_) {
        // Any review tells the pack's visits: one of its last reading alone tells them soon.
        if (model_.latest()) {
            return {model_.latest()->time, std::nullopt};
        }
        for (const history::PackSummary& pack : packs_) {
            if (pack.serialNumber == model_.serialNumber() && pack.lastTime) {
                return {*pack.lastTime, std::nullopt};
            }
        }
        return {};
    }
    if (knownVisits_.empty()) {
        return {};
    }
    // The last visit stands for any scope but All, unless the chosen one is found by its start. A
    // chosen visit whose start no longer matches, say after two were joined, falls back to the
    // last.
    const service::Visit* visit = &knownVisits_.back();
    if (scope.kind == DiagnosisPage::Scope::Kind::Visit) {
        const auto found =
            std::find_if(knownVisits_.begin(), knownVisits_.end(),
                         [&scope](const service::Visit& v) { return v.start == scope.visitStart; });
        if (found != knownVisits_.end()) {
            visit = &*found;
        }
    }
    // The last visit goes on with the readings still to come.
    if (visit == &knownVisits_.back()) {
        return {visit->start, std::nullopt};
    }
    return {visit->start, visit->end};
}

// reviewing_ stays set until Reviewed runs. No second Review job may be posted before that: it
// would drop a waiting one, whose answer would then never come.
void TrendsWindow::StartReview() {
    reviewing_ = true;
    reviewAgain_ = false;
    sinceReview_.start();
    diagnosis_->SetReviewing(true);
    const std::string serialNumber = model_.serialNumber();
    const ReviewRange range = RangeToReview();
    // Only to learn the visits: neither shown nor kept.
    const bool probe = !visitsKnown_ && diagnosis_->scope().kind != DiagnosisPage::Scope::Kind::All;
    // The first review of a pack in an opening is kept as its visit, so the chooser shows it.
    const bool store = !probe && storedThisOpening_.insert(serialNumber).second;
    ++reviewsRun_;
    reviewsStored_ += store ? 1 : 0;
    TrendsSource* source = setup_.source;
    queries_.Post(QueryThread::Kind::Review, [this, source, serialNumber, range, probe, store] {
        auto review = std::make_shared<history::Result<service::PackReview>>(
            source->Review(serialNumber, range.since, range.until, store,
                           [this] { return !queries_.stopping(); }));
        QMetaObject::invokeMethod(this, HandOff([this, serialNumber, range, probe, store, review] {
                                      Reviewed(serialNumber, range, probe, store, *review);
                                  }),
                                  Qt::QueuedConnection);
    });
}

// The answer may be for a pack the window has left; it is then not shown, and the present pack is
// reviewed instead. reviewing_ is cleared first, or the RequestReview at the end would only note
// the wish. A failure alone does not ask again, so an unreadable history is not queried in a loop.
void TrendsWindow::Reviewed(const std::string& serialNumber, const ReviewRange& range, bool probe,
                            bool stored, history::Result<service::PackReview>& review) {
    reviewing_ = false;
    diagnosis_->SetReviewing(false);
    if (!review && stored) {
        storedThisOpening_.erase(serialNumber);
    }
    if (serialNumber == model_.serialNumber()) {
        if (review) {
            knownVisits_ = review->visits;
            visitsKnown_ = true;
            // Visits split, joined or begun since: the scope now means other readings.
            const bool settled = RangeToReview() == range;
            if (settled || !probe) {
                review_ = std::move(*review);
                reviewRange_ = range;
                diagnosis_->Show(*review_);
            }
            // A probe that was all there is still has its diagnosis to keep.
            reviewAgain_ =
                reviewAgain_ || !settled || (probe && storedThisOpening_.count(serialNumber) == 0);
            if (stored) {
                // The chooser shows the verdict just stored.
                LoadPacks();
            }
        } else {
            review_.reset();
            diagnosis_->ShowPending(
                QString::fromLatin1(serialNumber),
                QStringLiteral("No diagnosis: ") + QString::fromStdString(review.error()));
        }
    }
    if (reviewAgain_ || serialNumber != model_.serialNumber()) {
        RequestReview(true);
    }
}

// A Keep job, so a later change does not push this one out. write runs on the query thread and
// works on the source it is given, not on the window. The review and the pack list are asked for
// after success and failure alike.
void TrendsWindow::Write(std::function<history::Status(TrendsSource& source)> write,
                         QString failure) {
    ++writes_;
    TrendsSource* source = setup_.source;
    queries_.Post(QueryThread::Kind::Keep, [this, source, write = std::move(write), failure] {
        const history::Status written = write(*source);
        QMetaObject::invokeMethod(
            this, HandOff([this, written, failure] {
                --writes_;
                if (!written) {
                    setup_.showMessage(failure + QString::fromStdString(written.error()));
                }
                RequestReview(true);
                LoadPacks();
            }),
            Qt::QueuedConnection);
    });
}

service::Workshop TrendsWindow::WorkshopFromSettings() const {
    const QSettings settings;
    service::Workshop workshop;
    workshop.name = settings.value(kWorkshopNameKey).toString().toStdString();
    // A list of lines, or one text with line ends.
    const QVariant address = settings.value(kWorkshopAddressKey);
    // Lines are trimmed, which also takes off a carriage return left by the split, and blank ones
    // are dropped. A missing address splits into one empty line and so adds none.
    QStringList lines = address.typeId() == QMetaType::QStringList
                            ? address.toStringList()
                            : address.toString().split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (!line.trimmed().isEmpty()) {
            workshop.address.push_back(line.trimmed().toStdString());
        }
    }
    workshop.phone = settings.value(kWorkshopPhoneKey).toString().toStdString();
    workshop.email = settings.value(kWorkshopEmailKey).toString().toStdString();
    workshop.logoPath = settings.value(kWorkshopLogoKey).toString().toStdString();
    return workshop;
}

namespace {

QString ChooseReportFile(const TrendsSetup& setup, QWidget* parent,
                         const std::string& serialNumber) {
    const QString proposed =
        SafeName(serialNumber, QStringLiteral("pack"), QStringLiteral("-service-report.pdf"));
    if (setup.chooseSaveFile) {
        return setup.chooseSaveFile(parent, proposed);
    }
    return QFileDialog::getSaveFileName(parent, QStringLiteral("Service report"), proposed,
                                        QStringLiteral("PDF files (*.pdf)"), nullptr,
                                        QFileDialog::DontUseNativeDialog);
}

}  // namespace

void TrendsWindow::ServiceReport() {
    const std::string serialNumber = model_.serialNumber();
    if (serialNumber.empty()) {
        setup_.showMessage(QStringLiteral("No pack has been recorded yet."));
        return;
    }
    const std::optional<QString> notes = setup_.askNotes ? setup_.askNotes(this) : AskNotes(this);
    if (!notes) {
        return;
    }
    const QString path = ChooseReportFile(setup_, this, serialNumber);
    if (path.isEmpty()) {
        return;
    }
    // The readings the page shows.
    MakeReport(serialNumber, review_ ? reviewRange_ : ReviewRange{}, setup_.now(),
               notes->toStdString(), path, true);
}

void TrendsWindow::PrintAgain(const history::IssuedReport& report) {
    const QString path = ChooseReportFile(setup_, this, report.serialNumber);
    if (path.isEmpty()) {
        return;
    }
    // The same report on paper once more, dated as it was issued: not a new issue, so the
    // history keeps no further record of it.
    MakeReport(report.serialNumber, ReviewRange{report.from, report.to}, report.time, report.notes,
               path, false);
}

// The first of three steps: the content is gathered on the query thread, ReportBuilt has it drawn
// on the window's thread, and a new issue is then recorded on the query thread. reports_ goes up
// once here and has to come down once on each way out: an error, a finished reprint or the answer
// about the record.
void TrendsWindow::MakeReport(const std::string& serialNumber, const ReviewRange& range,
                              std::int64_t issuedAt, const std::string& notes, const QString& path,
                              bool store) {
    ++reports_;
    // The offset at the time of issue, not today's: a report issued in January at UTC+1 and
    // printed again in July at UTC+2 still gets 3600 seconds.
    const std::int32_t utcOffset = QDateTime::fromSecsSinceEpoch(issuedAt).offsetFromUtc();
    TrendsSource* source = setup_.source;
    queries_.Post(QueryThread::Kind::Keep, [this, source, serialNumber, range, issuedAt, utcOffset,
                                            path, store, workshop = WorkshopFromSettings(), notes] {
        auto content =
            std::make_shared<history::Result<service::ReportContent>>(source->ReportContent(
                serialNumber, range.since, range.until, workshop, notes, issuedAt, utcOffset));
        QMetaObject::invokeMethod(
            this, HandOff([this, content, path, store] { ReportBuilt(*content, path, store); }),
            Qt::QueuedConnection);
    });
}

void TrendsWindow::ReportBuilt(history::Result<service::ReportContent>& content,
                               const QString& path, bool store) {
    if (!content) {
        --reports_;
        setup_.showMessage(QStringLiteral("The service report cannot be made: ") +
                           QString::fromStdString(content.error()));
        return;
    }
    // Has two uses: the reason when writing fails, and a note when it succeeds. Without a writer
    // it is filled here, and the test below fails before calling one.
    std::string error;
    if (!setup_.writeReport) {
        error = "no report writer is available";
    }
    // Drawn here: the painter and the PDF writer belong to the window's thread.
    if (!setup_.writeReport || !setup_.writeReport(*content, path.toStdString(), error)) {
        --reports_;
        setup_.showMessage(QStringLiteral("The service report cannot be written: ") +
                           QString::fromStdString(error));
        return;
    }
    // Written; a note (a link at the name replaced by the report) is said.
    if (!error.empty()) {
        setup_.showMessage(QString::fromStdString(error));
    }
    if (!store) {
        --reports_;
        return;
    }
    history::IssuedReport issued;
    // Filled from the content and not from the request, whose bounds may be open: a review of the
    // last visit has no end, while the content has the times its diagnosis covered.
    issued.serialNumber = content->pack.serialNumber;
    issued.time = content->issuedAt;
    // The readings it covers, so that printing it again draws the same ones.
    issued.from = content->pack.diagnosis.from;
    issued.to = content->pack.diagnosis.to;
    issued.notes = content->notes;
    issued.verdict = DiagnosisPage::VerdictWord(content->pack.diagnosis.verdict).toStdString();
    issued.visits = content->pack.compared;
    TrendsSource* source = setup_.source;
    queries_.Post(QueryThread::Kind::Keep, [this, source, issued, path]() mutable {
        const history::Result<std::int64_t> stored = source->StoreIssuedReport(issued);
        // Only success or failure matters from here on, not the id. The file is already on disk,
        // so a failure is told and the report stays.
        const history::Status status = stored ? history::Status::Ok() : stored.status();
        QMetaObject::invokeMethod(
            this, HandOff([this, status, path] {
                --reports_;
                if (!status) {
                    setup_.showMessage(QStringLiteral("The report was written to %1, but "
                                                      "the history cannot keep it: ")
                                           .arg(path) +
                                       QString::fromStdString(status.error()));
                }
                // The list of reports issued shows it.
                RequestReview(true);
            }),
            Qt::QueuedConnection);
    });
}

}  // namespace bms::trends
