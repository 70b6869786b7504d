/*
 * Shows the review of one battery pack as a scrolling page of tables and turns the user's choices
 * into requests. A review comes in through Show, which fills the summary, cells, tests, findings,
 * visits, comparison and issued reports in turn; ShowPending empties the page while there is none.
 * The page keeps copies of the tests, visits and reports so that a table row can be used as an
 * index into them. Buttons and clicks change no data here: they call the callbacks in requests_,
 * each tested before use, and changed data arrives with a later review. Visits are identified by
 * their start time, not by their number.
 */
#include "trends/DiagnosisPage.h"
#include "service/Legend.h"

#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace bms::trends {

namespace {

using diagnosis::Severity;
using service::kLampNames;

// Takes seconds since 1970 in UTC and shows them in the computer's local time; the seconds within
// the minute are dropped.
QString Time(std::int64_t seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd hh:mm"));
}

// A missing value becomes a dash, so it cannot be mistaken for a measured 0. With two decimals
// 1.234 gives 1.23.
QString Figure(std::optional<double> value, int decimals) {
    return value ? QString::number(*value, 'f', decimals) : QStringLiteral("-");
}

// The same for whole numbers, which need no count of decimals.
QString Figure(std::optional<std::int32_t> value) {
    return value ? QString::number(*value) : QStringLiteral("-");
}

// A label left to itself guesses whether its text is markup. Names and reasons that come from a
// pack or a diagnosis must appear letter by letter, so the format is fixed to plain text.
QLabel* PlainLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Columns fit their contents; those in stretch share what is left of the table's width.
QTableWidget* Table(const QStringList& headers, QWidget* parent,
                    std::initializer_list<int> stretch = {}) {
    // Starts without rows; the Show methods set the row count on each fill and then call FitRows.
    // The columns in stretch are indexes into headers and must lie within it.
    auto* table = new QTableWidget(0, static_cast<int>(headers.size()), parent);
    table->setHorizontalHeaderLabels(headers);
    table->verticalHeader()->setVisible(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setWordWrap(true);
    // Neither scroll bar is needed: the stretched columns take up the width, and FitRows makes the
    // table tall enough for its rows.
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // As wide as its column of the page: text wraps rather than hides behind the edge.
    table->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QHeaderView* header = table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    // With no columns named, the last one takes the spare width, so the table still fills its
    // place.
    if (stretch.size() == 0) {
        header->setSectionResizeMode(static_cast<int>(headers.size()) - 1, QHeaderView::Stretch);
    }
    for (const int column : stretch) {
        header->setSectionResizeMode(column, QHeaderView::Stretch);
    }
    return table;
}

// Every row shown: the page scrolls, not its tables.
void FitRows(QTableWidget* table) {
    // Must run after the last change to the rows, since the height is fixed and does not follow
    // the contents. Rows are first made as tall as their wrapped text, then added up: a header of
    // 30, a frame of 1 and three rows of 24 give 30 + 2 + 72 = 104 pixels. An empty table keeps
    // its header and frame.
    table->resizeRowsToContents();
    int height = table->horizontalHeader()->height() + 2 * table->frameWidth();
    for (int row = 0; row < table->rowCount(); ++row) {
        height += table->rowHeight(row);
    }
    table->setFixedHeight(height);
}

// Right alignment is the default because figures line up that way; text passes Qt::AlignLeft.
// Callers give the horizontal part only, the vertical centre is added here. The table owns the
// item once it has been set in a cell.
QTableWidgetItem* Item(const QString& text, Qt::Alignment align = Qt::AlignRight) {
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(align | Qt::AlignVCenter);
    return item;
}

const char* FindingWords(diagnosis::FindingKind kind) {
    // Has no default branch, so a compiler can warn when a new kind of finding is not handled. The
    // empty text after the switch answers a value outside the enumeration.
    switch (kind) {
        case diagnosis::FindingKind::HighResistance:
            return "high resistance";
        case diagnosis::FindingKind::LowCapacity:
            return "low capacity";
        case diagnosis::FindingKind::Imbalance:
            return "imbalance";
        case diagnosis::FindingKind::SelfDischarge:
            return "self-discharge";
        case diagnosis::FindingKind::Wiring:
            return "wiring";
        case diagnosis::FindingKind::BoardStale:
            return "board stale";
        case diagnosis::FindingKind::Protection:
            return "protection";
    }
    return "";
}

}  // namespace

QString DiagnosisPage::VerdictWord(diagnosis::Verdict verdict) {
    // The same words serve the summary and the comparison, through VerdictWords. A value outside
    // the enumeration gives an empty string.
    switch (verdict) {
        case diagnosis::Verdict::Good:
            return QStringLiteral("good");
        case diagnosis::Verdict::Aged:
            return QStringLiteral("aged");
        case diagnosis::Verdict::Depreciated:
            return QStringLiteral("depreciated");
        case diagnosis::Verdict::WornOut:
            return QStringLiteral("worn-out");
        case diagnosis::Verdict::NotEnoughData:
            return QStringLiteral("not-enough-data");
    }
    return {};
}

namespace {

QString VerdictWords(diagnosis::Verdict verdict) {
    return DiagnosisPage::VerdictWord(verdict);
}

// The module links none of the diagnosis: its own words for the recommendation.
QString RecommendationWords(diagnosis::Recommendation recommendation) {
    // Keep leaves the switch and shares the last return, so a value not named here also reads as
    // "keep".
    switch (recommendation) {
        case diagnosis::Recommendation::Rebalance:
            return QStringLiteral("rebalance");
        case diagnosis::Recommendation::Repair:
            return QStringLiteral("repair");
        case diagnosis::Recommendation::Retire:
            return QStringLiteral("retire");
        case diagnosis::Recommendation::Keep:
            break;
    }
    return QStringLiteral("keep");
}

QString ChemistryWords(diagnosis::Chemistry chemistry) {
    // Unknown and values not named here share the last return.
    switch (chemistry) {
        case diagnosis::Chemistry::Nmc:
            return QStringLiteral("nmc");
        case diagnosis::Chemistry::Lfp:
            return QStringLiteral("lfp");
        case diagnosis::Chemistry::Unknown:
            break;
    }
    return QStringLiteral("unknown");
}

// The test a visit's capacity is taken from: its last complete one, else its last.
const diagnosis::CapacityTest* CapacityOf(const diagnosis::Diagnosis& d) {
    // Points into d, so the result is valid only while d and its list of tests stay unchanged;
    // null when there are no tests.
    const diagnosis::CapacityTest* found = nullptr;
    for (const diagnosis::CapacityTest& test : d.capacityTests) {
        // A complete test always replaces what was found, an incomplete one only while no complete
        // test has been found. For complete A, partial B, complete C, partial D the steps are A,
        // A, C, C, so C is taken; for partial A, partial B it is B.
        if (test.complete || found == nullptr || !found->complete) {
            found = &test;
        }
    }
    return found;
}

QString CapacityText(const diagnosis::Diagnosis& d) {
    const diagnosis::CapacityTest* test = CapacityOf(d);
    if (test == nullptr) {
        return QStringLiteral("-");
    }
    // Both numbers are rounded to whole mAh, so 9120.4 with an uncertainty of 149.7 reads 9120 ±
    // 150.
    QString text = QStringLiteral("%1 \u00B1 %2")
                       .arg(QString::number(test->capacity, 'f', 0),
                            QString::number(test->uncertainty, 'f', 0));
    // Goes by completeness alone; the table of tests also tells a partial cycle's estimate from an
    // incomplete test.
    if (!test->complete) {
        text += QStringLiteral(" (estimate)");
    }
    return text;
}

QString LampsText(const service::RangeFigures& figures) {
    QStringList seen;
    // The position in lampsSeen is also the position in kLampNames, so the two must keep the same
    // order and the names must be at least as many as the counts.
    for (std::size_t k = 0; k < figures.lampsSeen.size(); ++k) {
        if (figures.lampsSeen[k] > 0) {
            seen << QStringLiteral("%1 (%2)")
                        .arg(QString::fromUtf8(kLampNames[k]))
                        .arg(figures.lampsSeen[k]);
        }
    }
    // One lamp a line, which makes the row taller; the comparison fits its row heights after
    // filling.
    return seen.isEmpty() ? QStringLiteral("none") : seen.join(QLatin1Char('\n'));
}

QString VisitName(std::size_t index, const service::Visit& visit) {
    // The index counts from 0 and the name from 1: index 0 gives "1: start to end". The two times
    // go in with a single call, after the number.
    return QStringLiteral("%1: %2 to %3").arg(index + 1).arg(Time(visit.start), Time(visit.end));
}

}  // namespace

QString DiagnosisPage::SeverityWord(Severity severity) {
    // Used for a cell's state and for a finding, so both tables use the same words for a severity.
    switch (severity) {
        case Severity::Watch:
            return QStringLiteral("watch");
        case Severity::High:
            return QStringLiteral("high");
        case Severity::Fault:
            return QStringLiteral("fault");
    }
    return {};
}

QColor DiagnosisPage::SeverityColour(Severity severity) {
    // Yellow, orange and red from mild to grave. A value outside the enumeration gives an invalid
    // colour.
    switch (severity) {
        case Severity::Watch:
            return {255, 236, 140};
        case Severity::High:
            return {255, 178, 102};
        case Severity::Fault:
            return {240, 110, 110};
    }
    return {};
}

// Builds the whole page once; later calls only refill it. The widgets must exist before they are
// connected, and ShowPending comes last because it touches the tables, boxes, labels and buttons
// made before it.
DiagnosisPage::DiagnosisPage(QWidget* parent) : QWidget(parent) {
    // Has no parent yet: the scroll area takes ownership when it is given the widget below.
    auto* content = new QWidget;
    auto* grid = new QGridLayout(content);

    auto* summary = new QGroupBox(QStringLiteral("Pack"), content);
    // Makes the scope box and the Set and report buttons that are connected further down, so it
    // has to run before those connections.
    BuildSummary(summary);

    auto* cells = new QGroupBox(QStringLiteral("Cells"), content);
    // Headers on two lines keep every column in sight; the state comes first, never cut off.
    cellTable_ = Table(
        {QStringLiteral("Cell"), QStringLiteral("State"), QStringLiteral("Relative\nresistance"),
         QStringLiteral("Resistance at\n25 \u00B0C (m\u03A9)"), QStringLiteral("Steps"),
         QStringLiteral("Rest\ndeviation (mV)"), QStringLiteral("Relative\ncapacity"),
         QStringLiteral("Leak\n(mA)")},
        cells,
        {kRelativeResistance, kResistance, kSteps, kRestDeviation, kRelativeCapacity, kLeak});
    auto* cellLayout = new QVBoxLayout(cells);
    cellLayout->addWidget(cellTable_);
    // A group taller than its table (beside a taller column) keeps the table at its top.
    cellLayout->addStretch(1);

    auto* findings = new QGroupBox(QStringLiteral("Findings"), content);
    findingTable_ =
        Table({QStringLiteral("Severity"), QStringLiteral("Finding"), QStringLiteral("Cell"),
               QStringLiteral("Rule"), QStringLiteral("Action")},
              findings, {3, 4});
    (new QVBoxLayout(findings))->addWidget(findingTable_);

    auto* tests = new QGroupBox(QStringLiteral("Capacity tests (choose one to chart it)"), content);
    // The columns are filled by number in ShowTests, so a column added or moved here must be
    // changed there too.
    testTable_ = Table({QStringLiteral("Start"), QStringLiteral("End"),
                        QStringLiteral("Capacity (mAh)"), QStringLiteral("Kind"),
                        QStringLiteral("Limiting cell"), QStringLiteral("Board's figure (mAh)")},
                       tests);
    (new QVBoxLayout(tests))->addWidget(testTable_);

    auto* visits = new QGroupBox(QStringLiteral("Visits"), content);
    // No stretch columns are named, so "Compared" takes the spare width.
    visitTable_ = Table({QStringLiteral("Visit"), QStringLiteral("From"), QStringLiteral("To"),
                         QStringLiteral("Readings"), QStringLiteral("Compared")},
                        visits);
    splitTime_ = new QDateTimeEdit(visits);
    splitTime_->setDisplayFormat(QStringLiteral("yyyy-MM-dd hh:mm"));
    splitTime_->setCalendarPopup(true);
    splitButton_ = new QPushButton(QStringLiteral("Split at"), visits);
    joinButton_ = new QPushButton(QStringLiteral("Join with the one before"), visits);
    beforeBox_ = new QComboBox(visits);
    afterBox_ = new QComboBox(visits);
    compareButton_ = new QPushButton(QStringLiteral("Compare"), visits);
    auto* visitLayout = new QVBoxLayout(visits);
    visitLayout->addWidget(visitTable_);
    auto* edits = new QHBoxLayout;
    edits->addWidget(splitButton_);
    edits->addWidget(splitTime_);
    edits->addStretch(1);
    edits->addWidget(joinButton_);
    visitLayout->addLayout(edits);
    auto* choice = new QHBoxLayout;
    choice->addWidget(new QLabel(QStringLiteral("Before:"), visits));
    choice->addWidget(beforeBox_, 1);
    choice->addWidget(new QLabel(QStringLiteral("After:"), visits));
    choice->addWidget(afterBox_, 1);
    choice->addWidget(compareButton_);
    visitLayout->addLayout(choice);

    auto* comparison = new QGroupBox(QStringLiteral("Before and after"), content);
    comparisonTable_ =
        Table({QStringLiteral(""), QStringLiteral("Before"), QStringLiteral("After")}, comparison,
              {1, 2});
    // Nothing acts on a row of the comparison, so none can be selected.
    comparisonTable_->setSelectionMode(QAbstractItemView::NoSelection);
    auto* comparisonLayout = new QVBoxLayout(comparison);
    comparisonLayout->addWidget(comparisonTable_);
    comparisonLayout->addStretch(1);

    auto* issued = new QGroupBox(QStringLiteral("Reports issued"), content);
    issuedTable_ = Table({QStringLiteral("Issued"), QStringLiteral("From"), QStringLiteral("To"),
                          QStringLiteral("Verdict"), QStringLiteral("Notes")},
                         issued);
    printAgainButton_ = new QPushButton(QStringLiteral("Print again\u2026"), issued);
    auto* issuedLayout = new QVBoxLayout(issued);
    issuedLayout->addWidget(issuedTable_);
    auto* reprint = new QHBoxLayout;
    reprint->addStretch(1);
    reprint->addWidget(printAgainButton_);
    issuedLayout->addLayout(reprint);

    // The pack now on the left, its visits on the right, each column as tall as it needs.
    auto* left = new QVBoxLayout;
    left->addWidget(cells);
    left->addWidget(tests);
    left->addWidget(findings);
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addWidget(visits);
    right->addWidget(comparison);
    right->addWidget(issued);
    right->addStretch(1);
    // The summary spans both columns, and equal stretch factors divide the spare width below it
    // evenly.
    grid->addWidget(summary, 0, 0, 1, 2);
    grid->addLayout(left, 1, 0);
    grid->addLayout(right, 1, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    // Text that wraps takes other heights once a table has its width.
    for (QTableWidget* table :
         {cellTable_, testTable_, findingTable_, visitTable_, comparisonTable_, issuedTable_}) {
        // The new width arrives as a resize event, which eventFilter answers by fitting the rows
        // again.
        table->installEventFilter(this);
    }
    connect(setButton_, &QPushButton::clicked, this, [this] { SetDescription(); });
    // The activated signal comes from the user's choice and not from setCurrentIndex, so
    // ShowScopes can refill the box without starting another change of scope.
    connect(scopeBox_, &QComboBox::activated, this, [this](int index) {
        // Entry 0 keeps the default scope, the last visit. Entry 1 is all readings, and visits
        // start at entry 2: entry 4 stands for visits_[2]. The bound on visits_ guards the access.
        Scope scope;
        if (index == 1) {
            scope.kind = Scope::Kind::All;
        } else if (index >= 2 && index - 2 < static_cast<int>(visits_.size())) {
            scope.kind = Scope::Kind::Visit;
            // The start time is kept rather than the index, because visits are numbered anew when
            // one is split or joined.
            scope.visitStart = visits_[static_cast<std::size_t>(index - 2)].start;
        }
        ChooseScope(scope);
    });
    connect(reportButton_, &QPushButton::clicked, this, [this] {
        if (requests_.serviceReport) {
            requests_.serviceReport();
        }
    });
    // A click on any column chooses the row's test.
    connect(testTable_, &QTableWidget::cellClicked, this,
            [this](int row, int) { ChooseCapacityTest(row); });
    connect(splitButton_, &QPushButton::clicked, this, [this] { Split(); });
    connect(joinButton_, &QPushButton::clicked, this, [this] { Join(); });
    connect(compareButton_, &QPushButton::clicked, this, [this] { Compare(); });
    connect(printAgainButton_, &QPushButton::clicked, this, [this] { PrintAgain(); });
    // Covers selections made by the user and by code; ShowIssued also sets the button itself, as
    // an unchanged selection sends no signal.
    connect(issuedTable_, &QTableWidget::itemSelectionChanged, this,
            [this] { printAgainButton_->setEnabled(issuedTable_->currentRow() >= 0); });
    connect(visitTable_, &QTableWidget::itemSelectionChanged, this, [this] {
        const int row = visitTable_->currentRow();
        // Row 0 is the first visit and has none before it to join with; without a current row the
        // value is -1, which disables the button too.
        joinButton_->setEnabled(row > 0);
    });
    ShowPending(QString(), QStringLiteral("No pack chosen yet."));
}

bool DiagnosisPage::eventFilter(QObject* watched, QEvent* event) {
    // Sees the events of the tables before they do, and looks at resizes alone.
    if (event->type() == QEvent::Resize) {
        auto* resized = static_cast<QResizeEvent*>(event);
        // FitRows changes the height, which comes back here as another resize. The width is then
        // the same, so it is passed over instead of fitting the rows once more.
        if (resized->size().width() != resized->oldSize().width()) {
            // The cast holds because the constructor installs this filter on tables only. Anything
            // else watched by this page would need a check of its type first.
            FitRows(static_cast<QTableWidget*>(watched));
        }
    }
    // The event goes on to the table, which still has to lay itself out.
    return QWidget::eventFilter(watched, event);
}

// Creates the labels and inputs of the top group without values; ShowPending and ShowSummary fill
// them. The labels are plain text because they show names and reasons taken from data.
void DiagnosisPage::BuildSummary(QWidget* box) {
    packLabel_ = PlainLabel(box);
    verdictLabel_ = PlainLabel(box);
    QFont big = verdictLabel_->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    verdictLabel_->setFont(big);
    stateLabel_ = PlainLabel(box);
    healthLabel_ = PlainLabel(box);
    ratedLabel_ = PlainLabel(box);
    boardLabel_ = PlainLabel(box);
    rangeLabel_ = PlainLabel(box);
    rangeLabel_->setWordWrap(true);
    recommendationLabel_ = PlainLabel(box);
    recommendationLabel_->setWordWrap(true);
    chemistryBox_ = new QComboBox(box);
    // The order matters: ShowSummary and SetDescription use index 0 for not set, 1 for nmc and 2
    // for lfp.
    chemistryBox_->addItem(QStringLiteral("not set"));
    chemistryBox_->addItem(QStringLiteral("nmc"));
    chemistryBox_->addItem(QStringLiteral("lfp"));
    ratedBox_ = new QSpinBox(box);
    // The lowest value, 0, is shown as the special text "not set", and SetDescription leaves the
    // capacity out for it. A rated capacity of 0 can therefore not be entered.
    ratedBox_->setRange(0, 10'000'000);
    ratedBox_->setSingleStep(100);
    ratedBox_->setSuffix(QStringLiteral(" mAh"));
    ratedBox_->setSpecialValueText(QStringLiteral("not set"));
    setButton_ = new QPushButton(QStringLiteral("Set"), box);
    reportButton_ = new QPushButton(QStringLiteral("Service report\u2026"), box);
    scopeBox_ = new QComboBox(box);
    // The box is filled with visit names only later, so its width has to follow its contents.
    scopeBox_->setSizeAdjustPolicy(QComboBox::AdjustToContents);

    auto* layout = new QGridLayout(box);
    auto* head = new QHBoxLayout;
    head->addWidget(verdictLabel_);
    head->addSpacing(12);
    head->addWidget(stateLabel_);
    head->addStretch(1);
    head->addWidget(new QLabel(QStringLiteral("Diagnose:"), box));
    head->addWidget(scopeBox_);
    head->addSpacing(12);
    head->addWidget(reportButton_);
    // The layout has three columns for health, rated capacity and the board's figure; the other
    // rows span them all.
    layout->addLayout(head, 0, 0, 1, 3);
    layout->addWidget(packLabel_, 1, 0, 1, 3);
    layout->addWidget(healthLabel_, 2, 0);
    layout->addWidget(ratedLabel_, 2, 1);
    layout->addWidget(boardLabel_, 2, 2);
    layout->addWidget(rangeLabel_, 3, 0, 1, 3);
    layout->addWidget(recommendationLabel_, 4, 0, 1, 3);
    auto* description = new QHBoxLayout;
    description->addWidget(new QLabel(QStringLiteral("Chemistry:"), box));
    description->addWidget(chemistryBox_);
    description->addSpacing(12);
    description->addWidget(new QLabel(QStringLiteral("Rated capacity:"), box));
    description->addWidget(ratedBox_);
    description->addWidget(setButton_);
    description->addStretch(1);
    layout->addLayout(description, 5, 0, 1, 3);
    layout->setColumnStretch(0, 1);
    layout->setColumnStretch(1, 1);
    layout->setColumnStretch(2, 1);
}

// Changes the note beside the verdict only, so the figures of the last review stay readable while
// a new one is made. An empty text clears the note.
void DiagnosisPage::SetReviewing(bool reviewing) {
    stateLabel_->setText(reviewing ? QStringLiteral("Reviewing the history\u2026") : QString());
}

void DiagnosisPage::ShowPending(const QString& serialNumber, const QString& why) {
    // Latin-1 turns each character back into the one byte it came from, matching fromLatin1 in
    // ShowSummary. A serial number thus keeps its bytes even when they are not valid UTF-8.
    serialNumber_ = serialNumber.toLatin1().toStdString();
    tests_.clear();
    // Emptied before ShowScopes runs below, so the scope box offers just its two fixed entries.
    visits_.clear();
    packLabel_->setText(serialNumber.isEmpty() ? QString()
                                               : QStringLiteral("Pack ") + serialNumber);
    verdictLabel_->setText(QStringLiteral("Verdict: -"));
    rangeLabel_->setText(why);
    healthLabel_->setText(QStringLiteral("Measured SoH: -"));
    recommendationLabel_->clear();
    ratedLabel_->setText(QStringLiteral("Rated capacity: -"));
    boardLabel_->setText(QStringLiteral("Board's full-charge capacity: -"));
    for (QTableWidget* table :
         {cellTable_, testTable_, findingTable_, visitTable_, comparisonTable_, issuedTable_}) {
        // Removing the rows also removes their items. FitRows then shrinks the table to its
        // header, since its fixed height would otherwise stay.
        table->setRowCount(0);
        FitRows(table);
    }
    issued_.clear();
    beforeBox_->clear();
    afterBox_->clear();
    // Another pack: its last visit first.
    if (serialNumber.toLatin1().toStdString() != shownSerial_) {
        // The comparison is made before shownSerial_ is overwritten. The same pack pending again,
        // as between two reviews, keeps the scope the user chose.
        scope_ = Scope{};
    }
    shownSerial_ = serialNumber_;
    ShowScopes();
    const bool pack = !serialNumber.isEmpty();
    // A description and a report need a pack but no finished review, so the serial number is
    // enough to enable them. The buttons below act on rows or visits, of which there are none now.
    setButton_->setEnabled(pack);
    reportButton_->setEnabled(pack);
    splitButton_->setEnabled(false);
    joinButton_->setEnabled(false);
    compareButton_->setEnabled(false);
    printAgainButton_->setEnabled(false);
}

// Fills each part from one review, so the figures on the page belong together. ShowVisits refills
// the scope box as well, after storing the new visits.
void DiagnosisPage::Show(const service::PackReview& review) {
    serialNumber_ = review.serialNumber;
    // Remembered so that a later ShowPending can tell a repeat of this pack from another one.
    shownSerial_ = serialNumber_;
    ShowSummary(review);
    ShowCells(review.diagnosis);
    ShowTests(review.diagnosis);
    ShowFindings(review.diagnosis);
    ShowVisits(review);
    ShowComparison(review);
    ShowIssued(review);
    setButton_->setEnabled(true);
    reportButton_->setEnabled(true);
}

void DiagnosisPage::ShowSummary(const service::PackReview& review) {
    // Figures measured by the diagnosis come from d and the board's own from review.latest. Either
    // the latest reading or a single field in it may be missing, hence the double tests below.
    const diagnosis::Diagnosis& d = review.diagnosis;
    QString pack = QStringLiteral("Pack ") + QString::fromLatin1(review.serialNumber);
    if (review.latest && review.latest->deviceName) {
        pack += QStringLiteral(", ") + QString::fromLatin1(*review.latest->deviceName);
    }
    // Decides only the words in brackets; the chemistry shown is the one the diagnosis used. A
    // description can exist with a rated capacity and no chemistry, so both levels are tested.
    const bool chemistrySet = review.description && review.description->chemistry;
    pack += QStringLiteral(", %1 (%2)")
                .arg(ChemistryWords(d.chemistry),
                     chemistrySet ? QStringLiteral("as set") : QStringLiteral("from the readings"));
    if (review.latest && review.latest->cycleCount) {
        pack += QStringLiteral(", %1 cycles").arg(*review.latest->cycleCount);
    }
    packLabel_->setText(pack);
    verdictLabel_->setText(QStringLiteral("Verdict: ") + VerdictWords(d.verdict));

    healthLabel_->setText(
        QStringLiteral("Measured SoH: ") +
        (d.measuredStateOfHealth
             ? QString::number(*d.measuredStateOfHealth, 'f', 0) + QStringLiteral(" %") +
                   (d.stateOfHealthProvisional ? QStringLiteral(" (provisional)") : QString())
             : QStringLiteral("-")));
    // The answer the customer pays for, its expected result and what lowered the verdict.
    QString recommendation =
        QStringLiteral("Recommendation: %1").arg(RecommendationWords(d.recommendation));
    // Each reason is added only when there is one, for example "Recommendation: repair: reason.
    // Verdict: reason." The final full stop is put on once, when the label is set.
    if (!d.recommendationReason.empty()) {
        recommendation += QStringLiteral(": ") + QString::fromStdString(d.recommendationReason);
    }
    if (!d.verdictReason.empty()) {
        recommendation += QStringLiteral(". Verdict: ") + QString::fromStdString(d.verdictReason);
    }
    recommendationLabel_->setText(recommendation + QStringLiteral("."));
    QString rated = QStringLiteral("Rated capacity: ");
    if (d.ratedCapacity) {
        rated += QStringLiteral("%1 mAh").arg(*d.ratedCapacity);
        // Says where the figure comes from, as one set by the user and one reported by the board
        // look alike. None adds no note.
        switch (d.ratedCapacitySource) {
            case diagnosis::RatedSource::Set:
                rated += QStringLiteral(" (as set)");
                break;
            case diagnosis::RatedSource::Board:
                rated += QStringLiteral(" (the board's figure)");
                break;
            case diagnosis::RatedSource::None:
                break;
        }
    } else {
        rated += QStringLiteral("not known (set it below)");
    }
    ratedLabel_->setText(rated);
    QString board = QStringLiteral("Board's full-charge capacity: ");
    // The board's state of health is shown only together with its full-charge capacity, and apart
    // from the measured one above.
    if (review.latest && review.latest->fullChargeCapacity) {
        board += QStringLiteral("%1 mAh").arg(*review.latest->fullChargeCapacity);
        if (review.latest->stateOfHealth) {
            board += QStringLiteral(", SoH %1 %").arg(*review.latest->stateOfHealth);
        }
    } else {
        board += QStringLiteral("-");
    }
    boardLabel_->setText(board);

    QString range;
    // A span needs both ends; without them no reading count is given either.
    if (d.from && d.to) {
        range = QStringLiteral("%1 readings from %2 to %3 in %4 session(s)")
                    .arg(d.readings)
                    .arg(Time(*d.from), Time(*d.to))
                    .arg(d.sessions);
    }
    if (d.singleSession) {
        range += QStringLiteral(
            "; a quick bench check: the findings that need more sessions are left out");
    }
    rangeLabel_->setText(range);

    // Both inputs are reset first, so that values of the pack shown before do not remain when this
    // one has no description or only part of one.
    chemistryBox_->setCurrentIndex(0);
    ratedBox_->setValue(0);
    if (review.description) {
        // Whatever is set and is not nmc selects lfp; a third chemistry would need an entry in the
        // box and a case here and in SetDescription.
        if (review.description->chemistry) {
            chemistryBox_->setCurrentIndex(
                *review.description->chemistry == history::Chemistry::Nmc ? 1 : 2);
        }
        if (review.description->ratedCapacity) {
            // The box limits the value to its range of 0 to 10,000,000 mAh.
            ratedBox_->setValue(*review.description->ratedCapacity);
        }
    }
}

void DiagnosisPage::ShowCells(const diagnosis::Diagnosis& d) {
    // A cell's state: the most severe finding that names it.
    std::array<std::optional<Severity>, diagnosis::kCells> states{};
    // Findings number cells from 1 and the array counts from 0, so cell 3 is kept in states[2]. A
    // finding about the whole pack has no cell and marks none; a number outside 1 to kCells is
    // skipped before it can be used as an index.
    for (const diagnosis::Finding& finding : d.findings) {
        if (!finding.cell || *finding.cell < 1 || *finding.cell > diagnosis::kCells) {
            continue;
        }
        std::optional<Severity>& state = states[static_cast<std::size_t>(*finding.cell - 1)];
        // Compares the enumerators as numbers and so relies on Severity being declared from mild
        // to grave. Watch, then Fault, then High for one cell leaves Fault, whatever order the
        // findings come in.
        if (!state || static_cast<int>(finding.severity) > static_cast<int>(*state)) {
            state = finding.severity;
        }
    }
    // The number of rows is fixed, so a cell without figures still has its row, with dashes.
    cellTable_->setRowCount(diagnosis::kCells);
    for (int row = 0; row < diagnosis::kCells; ++row) {
        const diagnosis::CellFigures& cell = d.cells[static_cast<std::size_t>(row)];
        // Empty when no finding names the cell; the state then reads "ok" and the row stays
        // uncoloured.
        const std::optional<Severity>& state = states[static_cast<std::size_t>(row)];
        cellTable_->setItem(row, kCellNumber, Item(QString::number(row + 1), Qt::AlignCenter));
        cellTable_->setItem(row, kRelativeResistance, Item(Figure(cell.relativeResistance, 2)));
        cellTable_->setItem(row, kResistance, Item(Figure(cell.resistance, 1)));
        cellTable_->setItem(row, kSteps, Item(QString::number(cell.steps)));
        cellTable_->setItem(row, kRestDeviation, Item(Figure(cell.restDeviation, 1)));
        cellTable_->setItem(row, kRelativeCapacity, Item(Figure(cell.relativeCapacity, 2)));
        cellTable_->setItem(row, kLeak, Item(Figure(cell.leak, 1)));
        cellTable_->setItem(
            row, kCellState,
            Item(state ? SeverityWord(*state) : QStringLiteral("ok"), Qt::AlignLeft));
        if (state) {
            // Each column must have its item by now, because item() returns null for a cell that
            // was never set. A new column needs an item above as well as its place in
            // kCellColumns.
            for (int column = 0; column < kCellColumns; ++column) {
                cellTable_->item(row, column)->setBackground(SeverityColour(*state));
            }
            QFont bold = cellTable_->font();
            bold.setBold(true);
            cellTable_->item(row, kCellState)->setFont(bold);
        }
    }
    FitRows(cellTable_);
}

void DiagnosisPage::ShowTests(const diagnosis::Diagnosis& d) {
    // Copied so that a row number remains a valid index for ChooseCapacityTest after the review is
    // gone. Rows keep the order of the diagnosis.
    tests_ = d.capacityTests;
    testTable_->setRowCount(static_cast<int>(tests_.size()));
    for (int row = 0; row < testTable_->rowCount(); ++row) {
        const diagnosis::CapacityTest& test = tests_[static_cast<std::size_t>(row)];
        testTable_->setItem(row, 0, Item(Time(test.start), Qt::AlignLeft));
        testTable_->setItem(row, 1, Item(Time(test.end), Qt::AlignLeft));
        testTable_->setItem(row, 2,
                            Item(QStringLiteral("%1 \u00B1 %2")
                                     .arg(QString::number(test.capacity, 'f', 0),
                                          QString::number(test.uncertainty, 'f', 0))));
        // Complete wins over the estimate flag; a test with neither is called incomplete.
        testTable_->setItem(
            row, 3,
            Item(test.complete ? QStringLiteral("complete")
                               : (test.estimate ? QStringLiteral("estimate, partial cycle")
                                                : QStringLiteral("incomplete")),
                 Qt::AlignLeft));
        // Reads "7 (0.91)" when cell 7 limited the test at a relative capacity of 0.91, "7" when
        // that share is not known, and a dash when no cell is named.
        QString limiting = QStringLiteral("-");
        if (test.limitingCell) {
            limiting = QString::number(*test.limitingCell);
            if (test.limitingRelativeCapacity) {
                limiting += QStringLiteral(" (%1)").arg(
                    QString::number(*test.limitingRelativeCapacity, 'f', 2));
            }
        }
        testTable_->setItem(row, 4, Item(limiting));
        // The board's own figure from the test, beside the measured capacity in column 2 for
        // comparison.
        testTable_->setItem(row, 5, Item(Figure(test.boardFullChargeCapacity)));
    }
    FitRows(testTable_);
}

void DiagnosisPage::ShowFindings(const diagnosis::Diagnosis& d) {
    // Reuses the table's rows: setItem replaces and deletes the item of an earlier review, and
    // rows beyond the new count are removed.
    findingTable_->setRowCount(static_cast<int>(d.findings.size()));
    for (int row = 0; row < findingTable_->rowCount(); ++row) {
        const diagnosis::Finding& finding = d.findings[static_cast<std::size_t>(row)];
        auto* severity = Item(SeverityWord(finding.severity), Qt::AlignLeft);
        // Colours the severity alone, unlike the cell table, where the whole row takes the colour.
        severity->setBackground(SeverityColour(finding.severity));
        QFont bold = findingTable_->font();
        bold.setBold(true);
        severity->setFont(bold);
        findingTable_->setItem(row, 0, severity);
        findingTable_->setItem(row, 1,
                               Item(QString::fromUtf8(FindingWords(finding.kind)), Qt::AlignLeft));
        // A finding without a cell concerns the pack as a whole.
        findingTable_->setItem(
            row, 2,
            Item(finding.cell ? QString::number(*finding.cell) : QStringLiteral("pack"),
                 Qt::AlignCenter));
        findingTable_->setItem(row, 3, Item(QString::fromStdString(finding.rule), Qt::AlignLeft));
        findingTable_->setItem(row, 4, Item(QString::fromStdString(finding.action), Qt::AlignLeft));
    }
    // Rules and actions are sentences: they wrap rather than widen the page.
    FitRows(findingTable_);
}

void DiagnosisPage::ShowVisits(const service::PackReview& review) {
    // Stored before the rest, since the rows, the boxes and ShowScopes all work from visits_.
    visits_ = review.visits;
    visitTable_->setRowCount(static_cast<int>(visits_.size()));
    beforeBox_->clear();
    afterBox_->clear();
    for (int row = 0; row < visitTable_->rowCount(); ++row) {
        const service::Visit& visit = visits_[static_cast<std::size_t>(row)];
        QString compared;
        // The compared pair is given by start times, so a row is matched by its start. If both
        // name the same visit, the row says "before".
        if (review.compared) {
            if (review.compared->beforeStart == visit.start) {
                compared = QStringLiteral("before");
            } else if (review.compared->afterStart == visit.start) {
                compared = QStringLiteral("after");
            }
        }
        visitTable_->setItem(row, 0, Item(QString::number(row + 1), Qt::AlignCenter));
        visitTable_->setItem(row, 1, Item(Time(visit.start), Qt::AlignLeft));
        visitTable_->setItem(row, 2, Item(Time(visit.end), Qt::AlignLeft));
        visitTable_->setItem(row, 3, Item(QString::number(visit.readings)));
        visitTable_->setItem(row, 4, Item(compared, Qt::AlignLeft));
        const QString name = QStringLiteral("%1: %2").arg(row + 1).arg(Time(visit.start));
        // The entry carries the start time as its data, which Compare sends back; the text is for
        // the reader only. Both boxes store it as qint64, the type the searches below use.
        beforeBox_->addItem(name, QVariant::fromValue<qint64>(visit.start));
        afterBox_->addItem(name, QVariant::fromValue<qint64>(visit.start));
    }
    FitRows(visitTable_);
    if (review.compared) {
        // If no visit starts at that time, findData gives -1 and the box is left without a choice;
        // Compare then does nothing.
        beforeBox_->setCurrentIndex(
            beforeBox_->findData(QVariant::fromValue<qint64>(review.compared->beforeStart)));
        afterBox_->setCurrentIndex(
            afterBox_->findData(QVariant::fromValue<qint64>(review.compared->afterStart)));
    } else if (!visits_.empty()) {
        // With no pair chosen yet the first visit is already current in the box before, as the
        // first entry added to an empty box is. The last is proposed here as after, giving the
        // widest comparison.
        afterBox_->setCurrentIndex(afterBox_->count() - 1);
    }
    if (!visits_.empty()) {
        // A split is proposed in the middle of the last visit.
        const service::Visit& last = visits_.back();
        // For a visit from 1000 to 5000 this gives 1000 + 4000 / 2 = 3000. A new review sets the
        // proposal again.
        splitTime_->setDateTime(
            QDateTime::fromSecsSinceEpoch(last.start + (last.end - last.start) / 2));
    }
    ShowScopes();
    splitButton_->setEnabled(!visits_.empty());
    // Set here as well as on a change of selection, because a refill can leave the current row as
    // it was.
    joinButton_->setEnabled(visitTable_->currentRow() > 0);
    compareButton_->setEnabled(visits_.size() >= 2);
}

void DiagnosisPage::ShowComparison(const service::PackReview& review) {
    // Rows are appended one by one below, so the old ones must go first.
    comparisonTable_->setRowCount(0);
    // Both sides are needed. Otherwise one row says why there is no comparison, and the count of
    // visits tells a pack with a single visit from one where no pair was chosen.
    if (!review.before || !review.after) {
        comparisonTable_->setRowCount(1);
        comparisonTable_->setItem(
            0, 0,
            Item(review.visits.size() < 2 ? QStringLiteral("One visit: nothing to compare yet")
                                          : QStringLiteral("No visits chosen"),
                 Qt::AlignLeft));
        FitRows(comparisonTable_);
        return;
    }
    const service::VisitReview& before = *review.before;
    const service::VisitReview& after = *review.after;
    // Appends a line at the end, so the order of the calls is the order on the page. Both figures
    // are right-aligned so that they can be read against each other.
    const auto row = [this](const QString& what, const QString& left, const QString& right) {
        const int at = comparisonTable_->rowCount();
        comparisonTable_->insertRow(at);
        comparisonTable_->setItem(at, 0, Item(what, Qt::AlignLeft));
        comparisonTable_->setItem(at, 1, Item(left));
        comparisonTable_->setItem(at, 2, Item(right));
    };
    row(QStringLiteral("Visit"), Time(before.visit.start), Time(after.visit.start));
    row(QStringLiteral("Verdict"), VerdictWords(before.diagnosis.verdict),
        VerdictWords(after.diagnosis.verdict));
    row(QStringLiteral("Capacity (mAh)"), CapacityText(before.diagnosis),
        CapacityText(after.diagnosis));
    row(QStringLiteral("Measured SoH (%)"), Figure(before.diagnosis.measuredStateOfHealth, 0),
        Figure(after.diagnosis.measuredStateOfHealth, 0));
    // Both visits have figures for kCells cells, so one index serves both sides; a cell whose
    // resistance is missing shows a dash.
    for (int cell = 0; cell < diagnosis::kCells; ++cell) {
        const auto at = static_cast<std::size_t>(cell);
        row(QStringLiteral("Cell %1 resistance (m\u03A9)").arg(cell + 1),
            Figure(before.diagnosis.cells[at].resistance, 1),
            Figure(after.diagnosis.cells[at].resistance, 1));
    }
    row(QStringLiteral("Highest cell difference (mV)"),
        Figure(before.figures.highestCellDifference), Figure(after.figures.highestCellDifference));
    row(QStringLiteral("Median cell difference (mV)"), Figure(before.figures.medianCellDifference),
        Figure(after.figures.medianCellDifference));
    // Can hold several lines of text, one for each lamp seen, so the rows are fitted only after
    // this last one.
    row(QStringLiteral("Protection lamps seen"), LampsText(before.figures),
        LampsText(after.figures));
    FitRows(comparisonTable_);
}

void DiagnosisPage::ShowIssued(const service::PackReview& review) {
    // A review comes again with new readings: the report chosen stays chosen.
    const int current = issuedTable_->currentRow();
    // Looked up before issued_ is replaced, as the row number belongs to the old list. The id
    // finds the report again even if new ones have moved it to another row. 0 stands for no choice
    // and relies on no report having that id.
    const std::int64_t chosen = current >= 0 && current < static_cast<int>(issued_.size())
                                    ? issued_[static_cast<std::size_t>(current)].id
                                    : 0;
    issued_ = review.reports;
    issuedTable_->setRowCount(static_cast<int>(issued_.size()));
    // The ends of a report's range can be missing, unlike its time of issue.
    const auto time = [](const std::optional<std::int64_t>& seconds) {
        return seconds ? Time(*seconds) : QStringLiteral("-");
    };
    int row = 0;
    int chosenRow = -1;
    for (const history::IssuedReport& report : issued_) {
        // The technician's text, read as plain text like any other cell.
        const QString notes = QString::fromStdString(report.notes).trimmed();
        issuedTable_->setItem(row, 0, Item(Time(report.time), Qt::AlignLeft));
        issuedTable_->setItem(row, 1, Item(time(report.from), Qt::AlignLeft));
        issuedTable_->setItem(row, 2, Item(time(report.to), Qt::AlignLeft));
        issuedTable_->setItem(row, 3, Item(QString::fromStdString(report.verdict), Qt::AlignLeft));
        // Only the first line is shown, to keep the row short; the full notes stay in issued_.
        // Trimming comes first so that a leading blank line does not leave the cell empty.
        issuedTable_->setItem(row, 4, Item(notes.section(QLatin1Char('\n'), 0, 0), Qt::AlignLeft));
        // Noted now and selected after the loop, once the rows are filled.
        if (report.id == chosen) {
            chosenRow = row;
        }
        ++row;
    }
    if (chosenRow >= 0) {
        issuedTable_->selectRow(chosenRow);
    } else {
        // Clearing the selection leaves the current row in place, and PrintAgain goes by the
        // current row. Setting the current cell to -1, -1 removes that too.
        issuedTable_->clearSelection();
        issuedTable_->setCurrentCell(-1, -1);
    }
    printAgainButton_->setEnabled(chosenRow >= 0);
    FitRows(issuedTable_);
}

void DiagnosisPage::PrintAgain() {
    const int row = issuedTable_->currentRow();
    // The button is disabled without a chosen row, but the row is checked again here because it is
    // used as an index. The whole stored report is handed over, not just its id.
    if (row < 0 || row >= static_cast<int>(issued_.size()) || !requests_.printAgain) {
        return;
    }
    requests_.printAgain(issued_[static_cast<std::size_t>(row)]);
}

// Rebuilds the box from visits_ and scope_, so it must run after either has changed.
void DiagnosisPage::ShowScopes() {
    scopeBox_->clear();
    scopeBox_->addItem(QStringLiteral("Last visit"));
    scopeBox_->addItem(QStringLiteral("All readings"));
    // The last visit, entry 0, is also the answer for a chosen visit until the loop finds it.
    int current = scope_.kind == Scope::Kind::All ? 1 : 0;
    for (std::size_t n = 0; n < visits_.size(); ++n) {
        scopeBox_->addItem(QStringLiteral("Visit ") + VisitName(n, visits_[n]));
        // Matched by start time: a chosen visit stays chosen when its number changes, as after a
        // split of an earlier one.
        if (scope_.kind == Scope::Kind::Visit && visits_[n].start == scope_.visitStart) {
            // The two fixed entries come first, so the visit at index 0 is entry 2.
            current = static_cast<int>(n) + 2;
        }
    }
    // A visit joined into another is no more: the last one stands for it.
    if (scope_.kind == Scope::Kind::Visit && current == 0 && !visits_.empty()) {
        // Happens only when there are visits to search. With an empty list, as while a review is
        // pending, the choice is kept and found again once the visits arrive.
        scope_ = Scope{};
    }
    scopeBox_->setCurrentIndex(current);
}

void DiagnosisPage::ChooseScope(const Scope& scope) {
    // Stored before the callback runs: scopeChanged takes no argument, so its handler may count on
    // the page already holding the new scope.
    scope_ = scope;
    ShowScopes();
    if (requests_.scopeChanged) {
        requests_.scopeChanged();
    }
}

void DiagnosisPage::ChooseCapacityTest(int row) {
    // The row is an index into tests_, which is empty while a review is pending.
    if (row < 0 || row >= static_cast<int>(tests_.size())) {
        return;
    }
    // Makes the table agree when the row was not chosen by clicking it.
    testTable_->selectRow(row);
    const diagnosis::CapacityTest& test = tests_[static_cast<std::size_t>(row)];
    if (requests_.showSpan) {
        // Passes the start and end of the test as seconds since 1970, the span to be charted.
        requests_.showSpan(test.start, test.end);
    }
}

void DiagnosisPage::SetDescription() {
    // Without a serial number there is no pack to describe.
    if (serialNumber_.empty() || !requests_.setDescription) {
        return;
    }
    history::PackDescription description;
    description.serialNumber = serialNumber_;
    // Index 0 leaves the chemistry unset in the description, so Set with "not set" sends a
    // description without one. The inputs describe the whole state and not a change to it.
    if (chemistryBox_->currentIndex() == 1) {
        description.chemistry = history::Chemistry::Nmc;
    } else if (chemistryBox_->currentIndex() == 2) {
        description.chemistry = history::Chemistry::Lfp;
    }
    // 0 is the box's "not set" and leaves the capacity out.
    if (ratedBox_->value() > 0) {
        description.ratedCapacity = ratedBox_->value();
    }
    requests_.setDescription(description);
}

void DiagnosisPage::Split() {
    // A split needs a visit to divide. The page does not change visits_ itself; a later Show
    // brings the new division.
    if (visits_.empty() || !requests_.editVisits) {
        return;
    }
    history::VisitEdit edit;
    edit.kind = history::VisitEdit::Kind::Split;
    // Turns the local time in the field back into seconds since 1970, the unit of the visits' own
    // times.
    edit.time = splitTime_->dateTime().toSecsSinceEpoch();
    requests_.editVisits(edit);
}

void DiagnosisPage::Join() {
    const int row = visitTable_->currentRow();
    // Row 0 is refused because it has no visit before it; the upper bound guards the index.
    if (row <= 0 || row >= static_cast<int>(visits_.size()) || !requests_.editVisits) {
        return;
    }
    history::VisitEdit edit;
    edit.kind = history::VisitEdit::Kind::Join;
    // The start of the later visit marks the boundary to remove. With row 2 chosen, the third
    // visit's start is sent, which joins it with the second.
    edit.time = visits_[static_cast<std::size_t>(row)].start;
    requests_.editVisits(edit);
}

void DiagnosisPage::Compare() {
    // A box has no current entry when there are no visits or when the start time looked for was
    // not found.
    if (beforeBox_->currentIndex() < 0 || afterBox_->currentIndex() < 0 ||
        !requests_.chooseVisits) {
        return;
    }
    history::VisitChoice choice;
    // Reads back the start times stored with the entries in ShowVisits, so the choice does not
    // depend on the visits' numbers.
    choice.beforeStart = beforeBox_->currentData().toLongLong();
    choice.afterStart = afterBox_->currentData().toLongLong();
    requests_.chooseVisits(choice);
}

}  // namespace bms::trends
