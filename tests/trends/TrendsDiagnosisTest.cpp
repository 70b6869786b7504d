// The Trends window's Diagnosis page and pack chooser offscreen, over a history the pack model
// made: a pack with a weak cell at a first visit, the same pack repaired at a second, and a
// pack on the bench now. The page is held against the library run on the same file.

#include <QColor>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineSeries>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>

#include <ctime>
#include <filesystem>
#include <set>

#include "../report/ReportTestSupport.h"
#include "HistoryTestSupport.h"
#include "WindowTestSupport.h"
#include "app/HistoryTrendsSource.h"
#include "diagnosis/Diagnosis.h"
#include "history/HistoryStore.h"
#include "packsim/PackModel.h"
#include "report/ReportModule.h"
#include "service/PackReview.h"
#include "trends/TrendsWindow.h"

namespace bms::app::test {
namespace {

using bms::test::TempFolder;
using history::ChartSeries;
using history::HistoryStore;
using history::Reading;
using trends::DiagnosisPage;
using trends::TrendsWindow;

// In seconds, like the history's times, which count from the Unix epoch.
constexpr std::int64_t kDay = 24 * 3600;
// The readings take their serial number from the pack description that WeakPack loads, so this has
// to match it.
constexpr const char* kWeakSerial = "SIMNMC14K0002";
constexpr const char* kBenchSerial = "BENCH-0001";
// Reviews of a long history take a while in a debug build.
constexpr int kReviewMs = 60000;

// Loads the description from the source tree. EXPECT is used because ASSERT needs a function that
// returns void; after a failed load the test goes on with whatever the loader left in pack.
packsim::PackDescription WeakPack() {
    packsim::PackDescription pack;
    std::string error;
    EXPECT_TRUE(packsim::LoadPackDescription(
        std::string(BMS_TEST_SOURCE_DIR) + "/src/sim/packs/model-weak-cell.pack", pack, error))
        << error;
    return pack;
}

// A history file of the model's weak-cell pack (visits three weeks apart: the weak cell,
// then replaced) and a pack on the bench now; a Trends window over it whose messages, files
// and notes are the test's.
class DiagnosisFixture : public ::testing::Test {
protected:
    // Every time in the fixture hangs on the one value of now taken here, so checks can compare
    // times exactly. The weak visit starts 30 days back and the repaired one 9 days back, 21 days
    // apart, and each lasts 12 hours.
    void SetUp() override {
        EnsureApplication();
        // Has to come before the window is made, because setPath does not affect QSettings objects
        // that exist already.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(folder.File("settings")));
        QSettings().clear();
        path = folder.File("history.sqlite3");
        now = std::time(nullptr);
        firstVisit = now - 30 * kDay;
        secondVisit = now - 9 * kDay;
        {
            // The writing store lives only in this block, so it is closed before the window's
            // source is made on the same file.
            auto store = HistoryStore::Open(path);
            ASSERT_TRUE(store) << store.error();
            packsim::PackDescription weak = WeakPack();
            std::vector<Reading> readings = packsim::RunReadings(weak, firstVisit, 12 * 3600);
            ASSERT_TRUE(store->AppendAll(readings));
            // A copy keeps the serial number, so both visits belong to one pack; dropping the
            // faults makes it the repaired one, and the other seed sets its run apart from the
            // first.
            packsim::PackDescription repaired = weak;
            repaired.faults.clear();
            repaired.seed = 5;
            readings = packsim::RunReadings(repaired, secondVisit, 12 * 3600);
            ASSERT_TRUE(store->AppendAll(readings));
            // One minute old, which puts it inside the session that Open starts an hour before
            // now. The weak pack's last visit lies well outside it.
            Reading bench = bms::test::FullReading(now - 60, kBenchSerial);
            ASSERT_TRUE(store->Append(bench));
        }
        source = std::make_unique<HistoryTrendsSource>(path);
    }
    // The window holds a plain pointer to source and callbacks that capture this, so it goes
    // first, while the rest of the fixture is still whole.
    void TearDown() override { window.reset(); }

    // Builds the window, shows the pack and returns once the first review is through, so a test
    // can read the results straight away. The fixture owns the window: the reference is good until
    // TearDown or another call of Open.
    TrendsWindow& Open(const std::string& serial) {
        trends::TrendsSetup setup;
        setup.source = source.get();
        setup.sessionStart = now - 3600;
        // A clock that stands still at the fixture's now, so a time the window stores can be
        // compared for equality.
        setup.now = [this] { return now; };
        setup.showMessage = [this](const QString& text) { messages.push_back(text.toStdString()); };
        // Both this and askNotes read the fixture's members when they are called, so a test can
        // change savePath and notes after Open. The proposed name is recorded even when the answer
        // is an empty path.
        setup.chooseSaveFile = [this](QWidget*, const QString& proposed) {
            proposedNames.push_back(proposed);
            return savePath;
        };
        setup.askNotes = [this](QWidget*) { return notes; };
        // Handed over here and not looked up later, so a test that writes reports assigns
        // writeReport before it calls Open.
        setup.writeReport = writeReport;
        window = std::make_unique<TrendsWindow>(setup, nullptr);
        window->ShowPack(serial);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        EXPECT_TRUE(Settled());
        return *window;
    }

    // True as soon as the window is idle, false after kReviewMs. It cannot tell work that is done
    // from work that has not begun, so call it after the action that makes the window busy.
    bool Settled() {
        return WaitUntil([this] { return !window->busy(); }, kReviewMs);
    }

    // The library's own review of the pack, on the same file.
    service::PackReview LibraryReview(const std::string& serial,
                                      std::optional<std::int64_t> since = std::nullopt,
                                      std::optional<std::int64_t> until = std::nullopt) {
        // Reads through its own connection, independent of the window's source, so the figures
        // compared come from the file and not from the window's state.
        auto store = HistoryStore::OpenReadOnly(path);
        EXPECT_TRUE(store) << store.error();
        auto review = service::ReviewPack(*store, serial, since, until);
        EXPECT_TRUE(review) << review.error();
        // The failure is recorded above; an empty review lets the test run on to its own checks.
        return review ? *review : service::PackReview{};
    }

    // Declared first and so destroyed last, after the source and the window that use the file in
    // it.
    TempFolder folder;
    std::string path;
    std::int64_t now = 0;
    std::int64_t firstVisit = 0;
    std::int64_t secondVisit = 0;
    std::unique_ptr<HistoryTrendsSource> source;
    std::unique_ptr<TrendsWindow> window;
    std::vector<std::string> messages;
    std::vector<QString> proposedNames;
    // Empty stands for a cancelled file dialog.
    QString savePath;
    // No value stands for cancelled notes. An empty string is an answer: notes left blank, and the
    // report goes on.
    std::optional<QString> notes;
    std::function<bool(const service::ReportContent&, const std::string&, std::string&)>
        writeReport;
};

// Formats a figure the way the page is expected to show it: 1.234 with 2 decimals gives "1.23",
// and a missing value gives "-".
QString Figure(std::optional<double> value, int decimals) {
    return value ? QString::number(*value, 'f', decimals) : QStringLiteral("-");
}

// Puts the page on the visit with the weak cell, runs the library over the same span and compares
// the two figure by figure. The expected texts come mostly from the library's result, so the test
// follows the rules of the diagnosis instead of repeating their numbers.
TEST_F(DiagnosisFixture, PageHoldsTheLibrarysFiguresAndSaysWhichCellIsAtFault) {
    TrendsWindow& trends = Open(kWeakSerial);
    ASSERT_TRUE(trends.review().has_value());
    // At first the pack as it is now: its last visit, after the repair.
    ASSERT_EQ(trends.review()->visits.size(), 2u);
    // A copy, because choosing a scope below replaces the review this visit is part of.
    const service::Visit weakVisit = trends.review()->visits.front();
    EXPECT_EQ(trends.review()->diagnosis.from, trends.review()->visits.back().start);
    // The visit with the weak cell.
    trends.diagnosisPage()->ChooseScope({DiagnosisPage::Scope::Kind::Visit, weakVisit.start});
    ASSERT_TRUE(Settled());
    // Makes sure the new scope is the one on show. Against the review of the last visit the
    // comparisons below would fail for the wrong reason.
    ASSERT_EQ(trends.review()->diagnosis.to, weakVisit.end);
    // The same bounds as the chosen visit, so both sides work on the same readings.
    const service::PackReview library = LibraryReview(kWeakSerial, weakVisit.start, weakVisit.end);
    const diagnosis::Diagnosis& d = library.diagnosis;
    DiagnosisPage* page = trends.diagnosisPage();
    EXPECT_EQ(trends.tabs()->tabText(trends.tabs()->indexOf(page)), "Diagnosis");

    EXPECT_EQ(page->verdictLabel()->text(),
              QStringLiteral("Verdict: ") + QString::fromUtf8(diagnosis::VerdictName(d.verdict)));
    // Has to be there before it is dereferenced in the next check. With no decimals a value of
    // 87.6 would be looked for as "88 %".
    ASSERT_TRUE(d.measuredStateOfHealth.has_value());
    EXPECT_TRUE(page->healthLabel()->text().contains(
        QString::number(*d.measuredStateOfHealth, 'f', 0) + " %"))
        << page->healthLabel()->text().toStdString();
    // Against the board's own figure: provisional. The recommendation with its expected
    // result and what lowered the verdict.
    EXPECT_TRUE(page->healthLabel()->text().contains("(provisional)"))
        << page->healthLabel()->text().toStdString();
    const QString recommendation = page->recommendationLabel()->text();
    EXPECT_TRUE(recommendation.startsWith(
        QStringLiteral("Recommendation: ") +
        QString::fromLatin1(diagnosis::RecommendationName(d.recommendation)) + ": " +
        QString::fromStdString(d.recommendationReason)))
        << recommendation.toStdString();
    EXPECT_TRUE(recommendation.contains(QString::fromStdString(d.verdictReason)))
        << recommendation.toStdString();
    EXPECT_EQ(page->ratedLabel()->text(), "Rated capacity: 14000 mAh (the board's figure)");
    EXPECT_EQ(page->boardLabel()->text(), "Board's full-charge capacity: 14000 mAh, SoH 100 %");

    QTableWidget* cells = page->cellTable();
    ASSERT_EQ(cells->rowCount(), diagnosis::kCells);
    std::set<QRgb> stateColours;
    // Row 0 is cell 1, so the trace names the cell as a user counts it. The columns are compared
    // as text, which also checks their decimals: two for the relative resistance, one for the
    // other measured figures.
    for (int row = 0; row < diagnosis::kCells; ++row) {
        SCOPED_TRACE(row + 1);
        const diagnosis::CellFigures& cell = d.cells[static_cast<std::size_t>(row)];
        const auto text = [cells, row](int column) { return cells->item(row, column)->text(); };
        EXPECT_EQ(text(DiagnosisPage::kRelativeResistance), Figure(cell.relativeResistance, 2));
        EXPECT_EQ(text(DiagnosisPage::kResistance), Figure(cell.resistance, 1));
        EXPECT_EQ(text(DiagnosisPage::kSteps), QString::number(cell.steps));
        EXPECT_EQ(text(DiagnosisPage::kRestDeviation), Figure(cell.restDeviation, 1));
        EXPECT_EQ(text(DiagnosisPage::kLeak), Figure(cell.leak, 1));
        // The comparison above would also hold if the library had no figure at all and both sides
        // read "-"; this rules that out for the resistance.
        EXPECT_NE(text(DiagnosisPage::kResistance), "-");
    }
    // The weak cell: in words, and in the fault's colour; a healthy one in neither.
    EXPECT_EQ(cells->item(3, DiagnosisPage::kCellState)->text(), "fault");
    // Row 3 is cell 4, the weak one: rows count from 0 and the cells in the findings from 1.
    EXPECT_EQ(cells->item(3, DiagnosisPage::kResistance)->background().color(),
              DiagnosisPage::SeverityColour(diagnosis::Severity::Fault));
    EXPECT_EQ(cells->item(0, DiagnosisPage::kCellState)->text(), "ok");
    // A table item without a background of its own returns a default brush, whose style is
    // NoBrush, so this shows that no colour was set.
    EXPECT_EQ(cells->item(0, DiagnosisPage::kResistance)->background().style(), Qt::NoBrush);

    QTableWidget* findings = page->findingTable();
    ASSERT_EQ(findings->rowCount(), static_cast<int>(d.findings.size()));
    bool highResistance = false;
    for (int row = 0; row < findings->rowCount(); ++row) {
        const diagnosis::Finding& f = d.findings[static_cast<std::size_t>(row)];
        EXPECT_EQ(findings->item(row, 0)->text(),
                  QString::fromUtf8(diagnosis::SeverityName(f.severity)));
        EXPECT_EQ(findings->item(row, 3)->text().toStdString(), f.rule);
        EXPECT_EQ(findings->item(row, 4)->text().toStdString(), f.action);
        // Kind, cell and severity must meet in one finding. A fault on another cell together with
        // a milder finding on cell 4 would not do.
        highResistance =
            highResistance || (f.kind == diagnosis::FindingKind::HighResistance && f.cell == 4 &&
                               f.severity == diagnosis::Severity::Fault);
    }
    EXPECT_TRUE(highResistance);

    // A capacity test chosen: the cell chart spans it, on the Charts page.
    QTableWidget* tests = page->testTable();
    ASSERT_EQ(tests->rowCount(), static_cast<int>(d.capacityTests.size()));
    ASSERT_GT(tests->rowCount(), 0);
    // The table lists the tests in the library's order, so the last entry belongs to the last row:
    // with two tests, back() is row 1.
    const diagnosis::CapacityTest& test = d.capacityTests.back();
    page->ChooseCapacityTest(tests->rowCount() - 1);
    ASSERT_TRUE(Settled());
    EXPECT_NE(trends.tabs()->currentWidget(), page);
    EXPECT_EQ(trends.model().since(), test.start);
    EXPECT_EQ(trends.rangeBox()->currentText(), "Capacity test");
    // The cell series are numbered from 0, so 3 is cell 4.
    const QList<QPointF> points = trends.series(static_cast<ChartSeries>(3))->points();
    // The loop below would pass without checking anything if the series were empty.
    ASSERT_FALSE(points.isEmpty());
    for (const QPointF& point : points) {
        // The chart's x axis is in milliseconds and the test's bounds are in seconds, hence the
        // division: 1700000000000 on the axis is 1700000000 here.
        ASSERT_GE(point.x() / 1000, static_cast<double>(test.start));
        ASSERT_LE(point.x() / 1000, static_cast<double>(test.end));
    }
    EXPECT_TRUE(messages.empty());
}

// Starts on the bench pack and switches to the old one through the chooser, then counts reviews
// run and reviews stored. The two counters part company: new readings raise the first and leave
// the second alone.
TEST_F(DiagnosisFixture, ChooserOpensAnOldPackAndTheFirstReviewIsStoredOnce) {
    TrendsWindow& trends = Open(kBenchSerial);
    ASSERT_EQ(trends.serialNumber(), kBenchSerial);
    // Ten cells, ten colours.
    std::set<QRgb> colours;
    for (int cell = 0; cell < Reading::kCellCount; ++cell) {
        colours.insert(trends.series(static_cast<ChartSeries>(cell))->color().rgb());
    }
    // The set drops duplicates, so ten entries means that no two cells share a colour.
    EXPECT_EQ(colours.size(), 10u);

    ASSERT_EQ(trends.packs().size(), 2u);
    // BENCH-0001 is ten characters long, so left(10) cuts off whatever the entry says after the
    // serial number.
    EXPECT_EQ(trends.packBox()->currentText().left(10), kBenchSerial);
    const auto weak =
        std::find_if(trends.packs().begin(), trends.packs().end(),
                     [](const auto& pack) { return pack.serialNumber == kWeakSerial; });
    ASSERT_NE(weak, trends.packs().end());
    // The chooser's entries stand in the order of packs(), so a position in one is an index into
    // the other.
    const int index = static_cast<int>(weak - trends.packs().begin());
    const QString offered = trends.packBox()->itemText(index);
    EXPECT_TRUE(offered.contains(kWeakSerial) && offered.contains("Tavrin1.5V-BMS") &&
                offered.contains("last seen"))
        << offered.toStdString();

    trends.ChoosePack(index);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(trends.serialNumber(), kWeakSerial);
    // Last seen long before this session: the whole history is drawn.
    EXPECT_EQ(trends.rangeBox()->currentIndex(), static_cast<int>(TrendsWindow::Range::All));
    EXPECT_GT(trends.series(ChartSeries::Cell1)->count(), 0);
    ASSERT_TRUE(trends.review() && trends.review()->serialNumber == kWeakSerial);
    EXPECT_EQ(trends.review()->diagnosis.from, trends.review()->visits.back().start);
    // Its review was stored, and the chooser shows its verdict.
    {
        auto store = HistoryStore::OpenReadOnly(path);
        ASSERT_TRUE(store);
        const auto verdict = store->LastVerdict(kWeakSerial);
        // Two layers: the outer result tells whether the read worked, the inner one whether a
        // verdict is kept for the pack.
        ASSERT_TRUE(verdict && *verdict) << verdict.error();
        EXPECT_EQ((*verdict)->verdict, diagnosis::VerdictName(trends.review()->diagnosis.verdict));
        EXPECT_TRUE(
            trends.packBox()->currentText().contains(QString::fromStdString((*verdict)->verdict)));
    }
    const int stored = trends.reviewsStored();
    EXPECT_EQ(stored, 2);  // the bench pack's, then this one's

    // New readings review it again (at most once a minute, here at once), without storing.
    trends.SetReviewInterval(0);
    // Taken before the new readings are announced, so that a review started by them shows as a
    // higher count.
    const int run = trends.reviewsRun();
    {
        auto store = HistoryStore::Open(path);
        ASSERT_TRUE(store);
        // Five minutes of readings, from ten to five minutes ago. The batch further down runs from
        // 200 to 100 seconds ago, so the second follows the first and neither reaches past now.
        std::vector<Reading> more = packsim::RunReadings(WeakPack(), now - 600, 300);
        ASSERT_TRUE(store->AppendAll(more));
    }
    // The readings went into the file through a separate store, so the window has to be told of
    // them.
    trends.ReadingRecorded();
    // Waiting for an idle window alone could succeed before the review has begun; the higher count
    // proves that one was run.
    ASSERT_TRUE(WaitUntil([&] { return trends.reviewsRun() > run && !trends.busy(); }, kReviewMs));
    EXPECT_EQ(trends.reviewsStored(), stored);

    // Closed, the window follows readings without reviewing them; opened again, it reviews
    // and stores once more.
    trends.close();
    // The count to hold on to while the window is closed.
    const int closedRun = trends.reviewsRun();
    {
        auto store = HistoryStore::Open(path);
        ASSERT_TRUE(store);
        std::vector<Reading> more = packsim::RunReadings(WeakPack(), now - 200, 100);
        ASSERT_TRUE(store->AppendAll(more));
    }
    trends.ReadingRecorded();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(trends.reviewsRun(), closedRun);
    // The same window is shown again, not a new one from Open, so its counters carry on from
    // before.
    trends.show();
    ASSERT_TRUE(
        WaitUntil([&] { return trends.reviewsRun() > closedRun && !trends.busy(); }, kReviewMs));
    // Two reviews were stored before, so this makes three: opening the window stores one, the
    // readings in between did not.
    EXPECT_EQ(trends.reviewsStored(), stored + 1);
    EXPECT_TRUE(messages.empty());
}

// Walks one pack through the whole handling of visits: two found by themselves, three after a
// split, a chosen pair compared, two again after a join. Each step works on the state the one
// before left, so their order matters.
TEST_F(DiagnosisFixture, VisitsAreComparedSplitJoinedAndChosen) {
    // The lower bound narrows the diagnosis and not the list of visits: both visits are still
    // expected below, though the first ended long before it.
    const service::PackReview library = LibraryReview(kWeakSerial, secondVisit);
    TrendsWindow& trends = Open(kWeakSerial);
    DiagnosisPage* page = trends.diagnosisPage();
    ASSERT_TRUE(trends.review().has_value());
    ASSERT_EQ(library.visits.size(), 2u);
    ASSERT_EQ(page->visitTable()->rowCount(), 2);
    ASSERT_TRUE(library.before && library.after);

    // Before the repair cell 4 is the weak one, after it no longer.
    QTableWidget* comparison = page->comparisonTable();
    ASSERT_GT(comparison->rowCount(), 10);
    // The row is looked up by its label and not by a fixed position. The flag catches the case
    // where no label matches and the loop compares nothing.
    bool sawCell4 = false;
    for (int row = 0; row < comparison->rowCount(); ++row) {
        if (comparison->item(row, 0)->text() == QString::fromUtf8("Cell 4 resistance (m\u03A9)")) {
            sawCell4 = true;
            // Index 3 is cell 4. Both texts come from the library's own before and after
            // diagnoses, in the one decimal the page uses.
            EXPECT_EQ(comparison->item(row, 1)->text(),
                      Figure(library.before->diagnosis.cells[3].resistance, 1));
            EXPECT_EQ(comparison->item(row, 2)->text(),
                      Figure(library.after->diagnosis.cells[3].resistance, 1));
        }
    }
    EXPECT_TRUE(sawCell4);
    // Column 4 tells which part a visit plays in the comparison. With nothing chosen yet it is the
    // first visit against the second.
    EXPECT_EQ(page->visitTable()->item(0, 4)->text(), "before");
    EXPECT_EQ(page->visitTable()->item(1, 4)->text(), "after");

    // Split the second visit in two: three visits, the choice kept with the pack.
    const std::int64_t middle = secondVisit + 6 * 3600;
    page->splitTimeEdit()->setDateTime(QDateTime::fromSecsSinceEpoch(middle));
    page->splitButton()->click();
    ASSERT_TRUE(Settled());
    ASSERT_EQ(page->visitTable()->rowCount(), 3);
    // The boxes count visits from 0, so 1 and 2 are the two halves of the split visit, a pair that
    // differs from the one shown before.
    page->beforeBox()->setCurrentIndex(1);
    page->afterBox()->setCurrentIndex(2);
    page->compareButton()->click();
    ASSERT_TRUE(Settled());
    {
        auto store = HistoryStore::OpenReadOnly(path);
        ASSERT_TRUE(store);
        const auto choice = store->FindVisitChoice(kWeakSerial);
        ASSERT_TRUE(choice && *choice) << choice.error();
        // The choice is kept by the visits' start times and not by their positions, so it is held
        // against the starts in the current review.
        EXPECT_EQ((*choice)->beforeStart, trends.review()->visits[1].start);
        EXPECT_EQ((*choice)->afterStart, trends.review()->visits[2].start);
    }
    EXPECT_EQ(page->visitTable()->item(1, 4)->text(), "before");
    EXPECT_EQ(page->visitTable()->item(2, 4)->text(), "after");

    // Join the third with the one before: two again.
    page->visitTable()->selectRow(2);
    ASSERT_TRUE(page->joinButton()->isEnabled());
    page->joinButton()->click();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(page->visitTable()->rowCount(), 2);

    // The same visit twice is no comparison.
    page->beforeBox()->setCurrentIndex(0);
    page->afterBox()->setCurrentIndex(0);
    page->compareButton()->click();
    ASSERT_TRUE(Settled());
    // The whole list is compared, so this also shows that no message came up in the earlier steps.
    EXPECT_EQ(messages, std::vector<std::string>{"Choose two different visits to compare."});
}

// Sets both values on the page and then checks them twice: in the label, which now says they were
// set, and in the file, where they are read back through a separate store.
TEST_F(DiagnosisFixture, ChemistryAndRatedCapacityAreSetAsPackSetDoes) {
    TrendsWindow& trends = Open(kWeakSerial);
    DiagnosisPage* page = trends.diagnosisPage();
    page->chemistryBox()->setCurrentIndex(1);  // nmc
    page->ratedBox()->setValue(10000);
    page->setDescriptionButton()->click();
    ASSERT_TRUE(Settled());
    // Before anything is set, the same label gives the board's figure of 14000 mAh and names it as
    // such.
    EXPECT_EQ(page->ratedLabel()->text(), "Rated capacity: 10000 mAh (as set)");
    auto store = HistoryStore::OpenReadOnly(path);
    ASSERT_TRUE(store);
    const auto description = store->FindPackDescription(kWeakSerial);
    ASSERT_TRUE(description && *description);
    EXPECT_EQ((*description)->chemistry, history::Chemistry::Nmc);
    EXPECT_EQ((*description)->ratedCapacity, 10000);
    EXPECT_TRUE(messages.empty());
}

// The report as the program makes it: the module the report branch builds.
bool WriteWithModule(const service::ReportContent& content, const std::string& file,
                     std::string& error) {
    // If the module cannot be loaded, write is null and error holds what the loader said. The &&
    // then skips the call and returns false, which reports the failure to the window like one of
    // the writer itself.
    const report::WriteReportFunction write = report::LoadReportModule(error);
    return write != nullptr && write(&content, file.c_str(), &error);
}

// Tries the three ways a report can end: cancelled, written, and failed at the file. The record in
// the history is expected after the second only, so the count stays at one through the third.
TEST_F(DiagnosisFixture, ServiceReportIsWrittenAndKeptOrSaysWhyNot) {
    writeReport = WriteWithModule;
    TrendsWindow& trends = Open(kWeakSerial);
    DiagnosisPage* page = trends.diagnosisPage();

    // Cancelled notes: nothing asked further, nothing written.
    page->reportButton()->click();
    ASSERT_TRUE(Settled());
    // The notes are asked for before the file, so a cancel there means that no file name was ever
    // proposed.
    EXPECT_TRUE(proposedNames.empty());

    notes = QStringLiteral("Cell group 4 replaced.\nBalanced and tested.");
    savePath = QString::fromStdString(folder.File("report.pdf"));
    page->reportButton()->click();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(proposedNames, std::vector<QString>{"SIMNMC14K0002-service-report.pdf"});
    // The streamed front() is evaluated only when the check fails, which is when there is a
    // message to show.
    ASSERT_TRUE(messages.empty()) << messages.front();
    QFile pdf(savePath);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    // A PDF file begins with these five bytes, which is enough to tell that a document was
    // written.
    EXPECT_TRUE(pdf.read(5).startsWith("%PDF-"));
    {
        auto store = HistoryStore::OpenReadOnly(path);
        ASSERT_TRUE(store);
        const auto issued = store->IssuedReports(kWeakSerial);
        ASSERT_TRUE(issued) << issued.error();
        ASSERT_EQ(issued->size(), 1u);
        EXPECT_EQ(issued->front().notes, notes->toStdString());
        EXPECT_EQ(issued->front().verdict,
                  diagnosis::VerdictName(trends.review()->diagnosis.verdict));
        // Exact equality works because the window's clock is the fixture's fixed now.
        EXPECT_EQ(issued->front().time, now);
    }

    // A folder that is not there: said, nothing written, nothing kept.
    savePath = QString::fromStdString(folder.File("no-such-folder/report.pdf"));
    page->reportButton()->click();
    ASSERT_TRUE(Settled());
    ASSERT_EQ(messages.size(), 1u);
    // rfind with position 0 can match at the very start only, so a result of 0 means the message
    // begins with this text.
    EXPECT_EQ(messages[0].rfind("The service report cannot be written: ", 0), 0u) << messages[0];
    EXPECT_NE(messages[0].find("no-such-folder"), std::string::npos) << messages[0];
    EXPECT_FALSE(std::filesystem::exists(folder.File("no-such-folder")));
    auto store = HistoryStore::OpenReadOnly(path);
    ASSERT_TRUE(store);
    // Still the one report from the successful run above.
    EXPECT_EQ(store->IssuedReports(kWeakSerial)->size(), 1u);
}

// A report issued for the first visit is listed and printed again, after the page has moved
// on to the last visit: its own range and notes, into a new file, and no second record.
TEST_F(DiagnosisFixture, IssuedReportIsListedAndPrintedAgainWithItsRangeAndNotes) {
    // Collects the span of each report handed to the writer, so a reprint can be compared with the
    // first print without reading it out of the PDF.
    std::vector<std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>> drawn;
    writeReport = [&drawn](const service::ReportContent& content, const std::string& file,
                           std::string& error) {
        // Noted before the file is written, so the entry is there even if the writing fails.
        drawn.emplace_back(content.pack.diagnosis.from, content.pack.diagnosis.to);
        return WriteWithModule(content, file, error);
    };
    TrendsWindow& trends = Open(kWeakSerial);
    DiagnosisPage* page = trends.diagnosisPage();
    EXPECT_EQ(page->issuedTable()->rowCount(), 0);
    EXPECT_FALSE(page->printAgainButton()->isEnabled());

    page->ChooseScope({DiagnosisPage::Scope::Kind::Visit, trends.review()->visits.front().start});
    ASSERT_TRUE(Settled());
    // The tags check that notes are taken as plain text, and the line break that the table shows
    // the first line alone.
    notes = QStringLiteral("Cell group 4 <b>replaced</b>.\nBalanced and tested.");
    savePath = QString::fromStdString(folder.File("issued.pdf"));
    page->reportButton()->click();
    ASSERT_TRUE(Settled());
    ASSERT_TRUE(messages.empty()) << messages.front();
    ASSERT_EQ(drawn.size(), 1u);

    // Listed once the history has it: the first line of the notes, as typed.
    ASSERT_EQ(page->issuedTable()->rowCount(), 1);
    EXPECT_EQ(page->issuedTable()->item(0, 4)->text(),
              QStringLiteral("Cell group 4 <b>replaced</b>."));
    EXPECT_EQ(page->issuedTable()->item(0, 3)->text().toStdString(),
              diagnosis::VerdictName(trends.review()->diagnosis.verdict));

    // A default scope takes the page away from the first visit, so a reprint that used the range
    // on show would give itself away below.
    page->ChooseScope({});
    ASSERT_TRUE(Settled());
    ASSERT_EQ(page->issuedTable()->rowCount(), 1);
    // Nothing chosen yet: nothing to print.
    EXPECT_FALSE(page->printAgainButton()->isEnabled());
    page->issuedTable()->selectRow(0);
    ASSERT_TRUE(page->printAgainButton()->isEnabled());

    notes.reset();  // a reprint asks for no notes: a cancel here would stop it
    // Emptied so that the check below sees the names proposed for the reprint and none from the
    // first print.
    proposedNames.clear();
    // A different file from the first print, so its existence proves that the reprint wrote it.
    savePath = QString::fromStdString(folder.File("again.pdf"));
    page->printAgainButton()->click();
    ASSERT_TRUE(Settled());
    ASSERT_TRUE(messages.empty()) << messages.front();
    EXPECT_EQ(proposedNames, std::vector<QString>{"SIMNMC14K0002-service-report.pdf"});
    ASSERT_EQ(drawn.size(), 2u);
    // Both bounds must match the first print.
    EXPECT_EQ(drawn[1], drawn[0]);
    EXPECT_NE(drawn[1].second, trends.review()->diagnosis.to);  // not the range shown now

    auto store = HistoryStore::OpenReadOnly(path);
    ASSERT_TRUE(store);
    const auto issued = store->IssuedReports(kWeakSerial);
    ASSERT_TRUE(issued) << issued.error();
    // One record after two prints: the reprint added none.
    ASSERT_EQ(issued->size(), 1u);
    EXPECT_EQ(issued->front().from, drawn[0].first);
    EXPECT_EQ(issued->front().to, drawn[0].second);
    EXPECT_EQ(page->issuedTable()->rowCount(), 1);

    ASSERT_TRUE(std::filesystem::exists(folder.File("again.pdf")));
    // The checks above have run by now; what is skipped without the tool is reading the text of
    // the PDF.
    if (!reporttest::HavePoppler()) {
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    }
    const std::string text = reporttest::Squeezed(reporttest::PdfText(folder.File("again.pdf")));
    // The tags have to appear as typed. Had they been taken as formatting, the text would read
    // "Cell group 4 replaced." in its place.
    EXPECT_NE(text.find("Cell group 4 <b>replaced</b>."), std::string::npos) << text;
    EXPECT_NE(text.find("Balanced and tested."), std::string::npos) << text;
}

// Opened from the main window, the report is drawn by the module the program loads.
TEST_F(DiagnosisFixture, TheProgramsReportComesFromItsModule) {
    // This test uses the main window's harness and its dialog, not Open, so the fixture's window
    // stays null and its savePath and messages play no part.
    WindowHarness harness;
    CBMSDlg& dlg = harness.dlg();
    dlg.SetHistoryFile(path, false);
    std::vector<QString> asked;
    // Replaces nothing but the question for notes, on a copy because the setup comes in as const.
    // The rest, the report writer included, stays as the dialog set it up, which is what this test
    // is about.
    dlg.SetTrendsFactory([&asked](const trends::TrendsSetup& setup, QWidget* parent) {
        trends::TrendsSetup noted = setup;
        noted.askNotes = [&asked](QWidget*) {
            asked.push_back(QStringLiteral("asked"));
            return std::optional<QString>(QStringLiteral("Checked at the bench."));
        };
        return new TrendsWindow(noted, parent);
    });
    // Set before the click, because it decides which pack the Trends window opens on.
    dlg.record().m_serialNumber = kWeakSerial;
    auto* button = dlg.findChild<QPushButton*>("Trends");
    ASSERT_NE(button, nullptr);
    button->click();
    auto* trends = dynamic_cast<TrendsWindow*>(dlg.trendsView());
    ASSERT_NE(trends, nullptr);
    // Settled cannot be used here: it looks at the fixture's window, and this one belongs to the
    // dialog.
    ASSERT_TRUE(WaitUntil([trends] { return !trends->busy(); }, kReviewMs));
    ASSERT_TRUE(trends->review().has_value());

    harness.savePath = QString::fromStdString(folder.File("from-the-program.pdf"));
    trends->diagnosisPage()->reportButton()->click();
    ASSERT_TRUE(WaitUntil([trends] { return !trends->busy(); }, kReviewMs));
    // Shows that the replaced question was really asked, and once for one report.
    EXPECT_EQ(asked.size(), 1u);
    ASSERT_TRUE(harness.messages.empty()) << harness.messages.front();
    QFile pdf(harness.savePath);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.read(5).startsWith("%PDF-"));
    auto store = HistoryStore::OpenReadOnly(path);
    ASSERT_TRUE(store);
    const auto issued = store->IssuedReports(kWeakSerial);
    ASSERT_TRUE(issued && issued->size() == 1u);
    EXPECT_EQ(issued->front().notes, "Checked at the bench.");
}

// The serial number comes from the board and may hold anything. The page shows it as it is, but
// the proposed file name must not carry path separators or markup.
TEST_F(DiagnosisFixture, BoardTextsNeverReachTheFileName) {
    {
        auto store = HistoryStore::Open(path);
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->Append(bms::test::FullReading(now - 30, "../<b>x</b> 1")));
    }
    TrendsWindow& trends = Open("../<b>x</b> 1");
    EXPECT_TRUE(trends.packBox()->currentText().startsWith("../<b>x</b> 1"));
    // Blank notes and not cancelled ones: the flow has to go on to the file, where the name is
    // proposed.
    notes = QString();
    savePath.clear();  // cancelled at the file
    trends.diagnosisPage()->reportButton()->click();
    ASSERT_TRUE(Settled());
    // Letters and digits stay and each other character becomes one underscore: "../<" gives four,
    // then b, one for ">", x, two for "</", b, two for "> " and 1.
    EXPECT_EQ(proposedNames, std::vector<QString>{"____b_x__b__1-service-report.pdf"});
}

// The page at a usual window size shows every cell and finding without a scroll bar of its
// own. With BMS_SCREENSHOT_DIR set it is saved there as trends-diagnosis.png (README).
TEST_F(DiagnosisFixture, PageShowsEveryRowOfItsTables) {
    {
        auto store = HistoryStore::Open(path);
        ASSERT_TRUE(store);
        // Stored before the window opens so that the table of issued reports has a row; the loop
        // below needs one in every table.
        history::IssuedReport issued;
        issued.serialNumber = kWeakSerial;
        // Issued one hour after the end of the first visit, whose twelve hours are the report's
        // range.
        issued.time = firstVisit + 13 * 3600;
        issued.from = firstVisit;
        issued.to = firstVisit + 12 * 3600;
        issued.notes = "Cell group 4 at fault: to be replaced.\nCustomer informed.";
        issued.verdict = "depreciated";
        ASSERT_TRUE(store->StoreIssuedReport(issued));
    }
    TrendsWindow& trends = Open(kWeakSerial);
    trends.resize(1400, 900);
    // The page has to be the current tab: a hidden one is not laid out, and its tables would have
    // no true sizes to measure.
    trends.tabs()->setCurrentWidget(trends.diagnosisPage());
    DiagnosisPage* page = trends.diagnosisPage();
    // The visit with the weak cell, which has findings to fill the finding table.
    page->ChooseScope({DiagnosisPage::Scope::Kind::Visit, trends.review()->visits.front().start});
    ASSERT_TRUE(Settled());
    ASSERT_GT(page->findingTable()->rowCount(), 0);
    for (QTableWidget* table : {page->cellTable(), page->findingTable(), page->testTable(),
                                page->visitTable(), page->comparisonTable(), page->issuedTable()}) {
        SCOPED_TRACE(table->horizontalHeaderItem(0)->text().toStdString());
        // If the last row is in sight with no scrolling, the rows above it are too. An empty table
        // would have no item to measure, hence the check that follows.
        const int last = table->rowCount() - 1;
        ASSERT_GE(last, 0);
        // Every row in sight, and the columns across the whole table (the header lays itself
        // out a moment after the page).
        EXPECT_TRUE(WaitUntil(
            [table, last] {
                // The item's rectangle is in viewport coordinates, so a bottom edge below the
                // viewport's height means the row is fully visible. The header length covers the
                // width when no empty strip is left at the right.
                return table->visualItemRect(table->item(last, 0)).bottom() <
                           table->viewport()->height() &&
                       table->horizontalHeader()->length() >= table->viewport()->width();
            },
            5000))
            << table->horizontalHeader()->length() << " " << table->viewport()->width() << " "
            << table->visualItemRect(table->item(last, 0)).bottom() << " "
            << table->viewport()->height();
    }
    // A group made taller than its table (as beside a taller column) keeps the table at its top.
    for (QTableWidget* table : {page->cellTable(), page->comparisonTable()}) {
        QWidget* group = table->parentWidget();
        // 200 pixels more than the group asks for, enough room for the table to drift down or be
        // centred if the layout let it.
        group->setMinimumHeight(group->sizeHint().height() + 200);
        EXPECT_TRUE(WaitUntil(
            [table, group] {
                // Both conditions together: before the group has grown, the table sits at the top
                // anyway and would prove nothing.
                return group->height() >= group->minimumHeight() &&
                       table->geometry().top() == group->layout()->contentsRect().top();
            },
            5000))
            << table->geometry().top() << " " << group->layout()->contentsRect().top();
        // Lifts the forced height again, since the screenshots below wait for groups no taller
        // than their tables need.
        group->setMinimumHeight(0);
    }
    if (const char* shots = std::getenv("BMS_SCREENSHOT_DIR")) {
        // The heights the tables took call for a last layout, which can take a few rounds: the
        // groups then hold their tables and no more.
        EXPECT_TRUE(WaitUntil(
            [page] {
                for (QTableWidget* table : {page->cellTable(), page->comparisonTable()}) {
                    QWidget* group = table->parentWidget();
                    // A group that is still taller or shorter than its size hint is waiting for
                    // another round of layout.
                    if (group->height() != group->sizeHint().height()) {
                        return false;
                    }
                }
                return true;
            },
            5000));
        // save returns false when the image cannot be written, for example when the folder does
        // not exist, so a bad setting fails the test.
        EXPECT_TRUE(trends.grab().save(QString::fromLocal8Bit(shots) + "/trends-diagnosis.png"));
        // And the cells over its capacity test, on the Charts page.
        page->ChooseCapacityTest(0);
        ASSERT_TRUE(Settled());
        // Delivers the layout requests still in the queue, so the grab does not catch the page
        // halfway through a layout.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        EXPECT_TRUE(
            trends.grab().save(QString::fromLocal8Bit(shots) + "/trends-capacity-test.png"));
    }
}

}  // namespace
}  // namespace bms::app::test
