/*
 * Builds the window's widgets, turns the user's picks into loads and paints what the model holds.
 * A chosen pack, range or span is first noted in wantedSerial_ and wantedRange_ and then passed to
 * Load; the drawing methods take their data from model_, so the two may differ until an answer is
 * in. DrawAll copies the model's points into series_, whose slots follow the values of
 * ChartSeries, then has ShowLatest fill in the figures and FitAxes scale the axes. Legend clicks
 * and threshold changes repaint from the same model without a new load.
 */
#include "trends/TrendsWindow.h"
#include "service/Legend.h"

#include <QChart>
#include <QChartView>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <limits>

namespace bms::trends {

namespace {

using history::ChartSeries;
using history::Reading;
using service::kCellColours;

// In seconds, like the model's times. FitAxes compares with a strict "more than", so a range of
// exactly 86400 s is still labelled with times alone.
constexpr std::int64_t kDay = 24 * 60 * 60;
constexpr int kPackSeries = 4;  // pack voltage, current, temperature, state of charge

// The order must follow ChartSeries from PackVoltage on: BuildCharts pairs name n with slot
// PackVoltage + n, and a swapped entry would label another series' line and axis.
const char* const kPackSeriesNames[kPackSeries] = {"Pack voltage (mV)", "Current (mA)",
                                                   "Temperature (\u00B0C)", "State of charge (%)"};

std::size_t Index(ChartSeries series) {
    return static_cast<std::size_t>(series);
}

// Left to itself a QLabel guesses whether its text is rich text. These labels show text from the
// history, such as a serial number, so a "<" in it must appear as typed.
QLabel* PlainLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

TrendsWindow::TrendsWindow(TrendsSetup setup, QWidget* parent)
    : QWidget(parent, Qt::Window), setup_(std::move(setup)) {
    setWindowTitle(QStringLiteral("Trends"));
    resize(1100, 760);

    packLabel_ = PlainLabel(this);
    packBox_ = new QComboBox(this);
    packBox_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    packBox_->setMinimumContentsLength(24);
    packBox_->setToolTip(
        QStringLiteral("Any pack of the history: serial number, device, last "
                       "seen, last stored verdict"));
    rangeBox_ = new QComboBox(this);
    // The entry's index is cast straight to Range, so the order here must be that of Range's
    // values. The entry for Range::Span is not listed: ShowSpan adds it and LeaveSpan removes it.
    rangeBox_->addItems({"This session", "24 hours", "7 days", "All"});
    // Wide enough for "Capacity test" when a test is drawn.
    rangeBox_->setMinimumContentsLength(13);
    rangeBox_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    exportButton_ = new QPushButton(QStringLiteral("Export CSV"), this);
    auto* top = new QHBoxLayout;
    top->addWidget(packLabel_, 1);
    top->addWidget(new QLabel(QStringLiteral("Open pack:"), this));
    top->addWidget(packBox_);
    top->addSpacing(12);
    top->addWidget(new QLabel(QStringLiteral("Range:"), this));
    top->addWidget(rangeBox_);
    top->addWidget(exportButton_);

    lowestLabel_ = PlainLabel(this);
    highestLabel_ = PlainLabel(this);
    differenceLabel_ = PlainLabel(this);
    thresholdBox_ = new QSpinBox(this);
    // Set before the value: a spin box clamps to the range it has at the time, and its default
    // ends at 99. A stored 200 would otherwise come back as 99; with this range a stored 0 becomes
    // 1 and 9000 becomes 5000.
    thresholdBox_->setRange(1, 5000);
    thresholdBox_->setSuffix(QStringLiteral(" mV"));
    // Read before valueChanged is connected below, so loading the setting does not write it back.
    thresholdBox_->setValue(QSettings().value(kThresholdKey, kDefaultThreshold).toInt());
    auto* figures = new QHBoxLayout;
    figures->addWidget(lowestLabel_);
    figures->addSpacing(16);
    figures->addWidget(highestLabel_);
    figures->addSpacing(16);
    figures->addWidget(differenceLabel_);
    figures->addStretch(1);
    figures->addWidget(new QLabel(QStringLiteral("Red above:"), this));
    figures->addWidget(thresholdBox_);

    // Creates cellView_ and packView_, which the splitter below takes over, so it has to run
    // before the page is laid out.
    BuildCharts();
    tabs_ = new QTabWidget(this);
    chartsPage_ = new QWidget(tabs_);
    auto* charts = new QSplitter(Qt::Vertical, chartsPage_);
    charts->addWidget(cellView_);
    charts->addWidget(packView_);
    auto* chartsLayout = new QVBoxLayout(chartsPage_);
    chartsLayout->addLayout(figures);
    chartsLayout->addWidget(charts, 1);
    tabs_->addTab(chartsPage_, QStringLiteral("Charts"));
    BuildDiagnosis();

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(tabs_, 1);

    reviewTimer_ = new QTimer(this);
    // One shot per start: the timeout asks for a single review, and the timer stays idle until it
    // is started again.
    reviewTimer_->setSingleShot(true);
    connect(reviewTimer_, &QTimer::timeout, this, [this] { RequestReview(true); });
    // The signal activated comes from the user's picks only, not from setCurrentIndex. LeaveSpan
    // and ShowSpan rely on this when they move the box themselves: no second load is set off.
    connect(rangeBox_, &QComboBox::activated, this,
            [this](int index) { SetRange(static_cast<Range>(index)); });
    connect(packBox_, &QComboBox::activated, this, [this](int index) { ChoosePack(index); });
    // Unlike activated, valueChanged also fires when code changes the value, so SetThreshold is
    // stored and recoloured along this same path.
    connect(thresholdBox_, &QSpinBox::valueChanged, this, [this](int value) {
        QSettings().setValue(kThresholdKey, value);
        ShowDifferenceColour();
    });
    connect(exportButton_, &QPushButton::clicked, this, [this] { ExportCsv(); });
    // Gives the figure labels their text before the first load has answered.
    ShowLatest();
}

TrendsWindow::~TrendsWindow() {
    // Before any member goes: a job running may still post to this window.
    queries_.Stop();
}

// Fills series_ so that a slot's number is its ChartSeries value: cell n in slot n, the pack's
// four from PackVoltage on. DrawAll and FitAxes index by that rule. The cells share one value
// axis, while each pack series gets its own, as their units differ.
void TrendsWindow::BuildCharts() {
    cellChart_ = new QChart;
    cellChart_->setTitle(QStringLiteral("Cell voltages (mV)"));
    cellTimeAxis_ = new QDateTimeAxis;
    cellTimeAxis_->setFormat(QStringLiteral("MM-dd hh:mm"));
    cellAxis_ = new QValueAxis;
    cellAxis_->setLabelFormat(QStringLiteral("%d"));
    cellChart_->addAxis(cellTimeAxis_, Qt::AlignBottom);
    cellChart_->addAxis(cellAxis_, Qt::AlignLeft);
    for (int cell = 0; cell < Reading::kCellCount; ++cell) {
        auto* line = new QLineSeries;
        line->setName(QStringLiteral("Cell %1").arg(cell + 1));
        line->setColor(QColor(kCellColours[cell]));
        // A series can be attached only to axes of the chart it is in, so the axes and the line
        // are added to the chart before attachAxis is called.
        cellChart_->addSeries(line);
        line->attachAxis(cellTimeAxis_);
        line->attachAxis(cellAxis_);
        series_[static_cast<std::size_t>(cell)] = line;
    }

    packChart_ = new QChart;
    packChart_->setTitle(QStringLiteral("Pack"));
    packTimeAxis_ = new QDateTimeAxis;
    packTimeAxis_->setFormat(QStringLiteral("MM-dd hh:mm"));
    packChart_->addAxis(packTimeAxis_, Qt::AlignBottom);
    for (int n = 0; n < kPackSeries; ++n) {
        auto* axis = new QValueAxis;
        axis->setTitleText(QString::fromUtf8(kPackSeriesNames[n]));
        // Entry 2 is the temperature, the only one labelled with a decimal.
        axis->setLabelFormat(n == 2 ? QStringLiteral("%.1f") : QStringLiteral("%d"));
        // Even entries (voltage, temperature) stand on the left, odd ones (current, state of
        // charge) on the right.
        packChart_->addAxis(axis, n % 2 == 0 ? Qt::AlignLeft : Qt::AlignRight);
        auto* line = new QLineSeries;
        line->setName(QString::fromUtf8(kPackSeriesNames[n]));
        // The line is given no colour of its own: the chart's theme assigns one when the series is
        // added. The colour is therefore read for the axis only after this call.
        packChart_->addSeries(line);
        line->attachAxis(packTimeAxis_);
        line->attachAxis(axis);
        // An axis in its series' colour tells which is which.
        axis->setLinePenColor(line->color());
        axis->setLabelsColor(line->color());
        packAxes_[static_cast<std::size_t>(n)] = axis;
        series_[Index(ChartSeries::PackVoltage) + static_cast<std::size_t>(n)] = line;
    }

    for (QChart* chart : {cellChart_, packChart_}) {
        chart->legend()->setAlignment(Qt::AlignRight);
        // A legend has markers only for series already in its chart, so this comes after both
        // charts are filled. A series added later would need its marker connected too.
        ConnectLegend(chart);
    }
    cellChart_->legend()->setAlignment(Qt::AlignRight);
    packChart_->legend()->setAlignment(Qt::AlignBottom);
    // The view takes ownership of its chart, and with it of the chart's series and axes. The
    // pointers kept in this window do not own them.
    cellView_ = new QChartView(cellChart_, this);
    packView_ = new QChartView(packChart_, this);
    for (QChartView* view : {cellView_, packView_}) {
        view->setRenderHint(QPainter::Antialiasing);
        view->setMinimumHeight(200);
    }
}

void TrendsWindow::ConnectLegend(QChart* chart) {
    for (QLegendMarker* marker : chart->legend()->markers()) {
        connect(marker, &QLegendMarker::clicked, this, [this, marker] { ToggleSeries(marker); });
    }
}

// Flips one line between shown and hidden, dims or restores its legend entry, and rescales, since
// FitAxes leaves hidden lines out of an axis' range.
void TrendsWindow::ToggleSeries(QLegendMarker* marker) {
    QAbstractSeries* line = marker->series();
    line->setVisible(!line->isVisible());
    // A hidden series keeps its marker, dimmed, so that it can be shown again.
    marker->setVisible(true);
    // An absolute opacity, not a factor on the present one, so repeated clicks switch between 1.0
    // and 0.4 and never fade the entry further.
    const qreal alpha = line->isVisible() ? 1.0 : 0.4;
    QBrush label = marker->labelBrush();
    QColor labelColour = label.color();
    labelColour.setAlphaF(static_cast<float>(alpha));
    label.setColor(labelColour);
    marker->setLabelBrush(label);
    QBrush swatch = marker->brush();
    QColor swatchColour = swatch.color();
    swatchColour.setAlphaF(static_cast<float>(alpha));
    swatch.setColor(swatchColour);
    marker->setBrush(swatch);
    FitAxes();
}

QLineSeries* TrendsWindow::series(ChartSeries which) const {
    return series_[Index(which)];
}

// Before the window is shown the layout has not yet sized the chart view, so the window's own
// width less 100 stands in: 1000 columns for the initial 1100 pixels. The result is never below
// 100.
int TrendsWindow::Columns() const {
    // The plot is a little narrower than its view: a column per pixel of the view is enough.
    const int width = isVisible() ? cellView_->width() : this->width() - 100;
    return std::max(width, 100);
}

void TrendsWindow::ShowPack(const std::string& serialNumber) {
    // A capacity test's span belongs to its pack.
    if (wantedRange_ == Range::Span && serialNumber != model_.serialNumber()) {
        // Must come before Load, because it puts back the wantedRange_ that Load is given. Showing
        // the same pack again keeps the span; an empty serial number differs from that of a drawn
        // pack and so ends it.
        LeaveSpan(rangeBeforeSpan_);
    }
    wantedSerial_ = serialNumber;
    Load(wantedSerial_, wantedRange_);
    LoadPacks();
}

void TrendsWindow::ChoosePack(int index) {
    // A combo box reports -1 for no entry, and an index past the list has no pack behind it; both
    // are ignored.
    if (index < 0 || index >= static_cast<int>(packs_.size())) {
        return;
    }
    const history::PackSummary& pack = packs_[static_cast<std::size_t>(index)];
    // A pack last seen before the range begins is drawn whole rather than not at all.
    const TrendsLoad planned =
        TrendsModel::Plan(pack.serialNumber, wantedRange_, 0, setup_.sessionStart, setup_.now());
    // With "24 hours" chosen, a pack last seen three days ago lies before the planned start, so
    // the range becomes All. A pack without a last time, or a plan without a start, leaves the
    // range alone. A span is left out here, as ShowPack ends it when the pack changes.
    if (wantedRange_ != Range::Span && pack.lastTime && planned.since &&
        *pack.lastTime < *planned.since) {
        LeaveSpan(Range::All);
    }
    ShowPack(pack.serialNumber);
}

void TrendsWindow::SetRange(Range range) {
    // Reached when the user picks the "Capacity test" entry again; the span last set is drawn once
    // more.
    if (range == Range::Span) {
        // Only a capacity test sets a span.
        ShowSpan(span_.first, span_.second);
        return;
    }
    LeaveSpan(range);
    Load(wantedSerial_, wantedRange_);
}

// Makes range the wanted one and brings the range box in line, whether or not a span was drawn. It
// loads nothing: the caller has to follow it with a load.
void TrendsWindow::LeaveSpan(Range range) {
    wantedRange_ = range;
    // The span's entry goes with it.
    if (rangeBox_->count() > static_cast<int>(Range::Span)) {
        rangeBox_->removeItem(static_cast<int>(Range::Span));
    }
    // Checked after the removal, since removing the current entry makes the combo box move to
    // another one by itself.
    if (rangeBox_->currentIndex() != static_cast<int>(range)) {
        rangeBox_->setCurrentIndex(static_cast<int>(range));
    }
}

void TrendsWindow::ShowSpan(std::int64_t from, std::int64_t to) {
    // Remembered only when coming from an ordinary range. Going from "7 days" to one test and then
    // to another still returns to "7 days"; without the check the second test would store Span
    // itself as the range to go back to.
    if (wantedRange_ != Range::Span) {
        rangeBeforeSpan_ = wantedRange_;
    }
    // An end before the start is raised to the start: 500 to 300 becomes 500 to 500, so the span
    // never runs backwards.
    span_ = {from, std::max(from, to)};
    wantedRange_ = Range::Span;
    const QString name = QStringLiteral("Capacity test");
    if (rangeBox_->count() <= static_cast<int>(Range::Span)) {
        rangeBox_->addItem(name);
    }
    rangeBox_->setCurrentIndex(static_cast<int>(Range::Span));
    tabs_->setCurrentWidget(chartsPage_);
    Load(wantedSerial_, wantedRange_);
}

// Adds the second tab and hands the page its callbacks. The page itself does not touch the
// history: its changes go through Write, which runs them on the query thread and puts the given
// text in front of a failure.
void TrendsWindow::BuildDiagnosis() {
    diagnosis_ = new DiagnosisPage(tabs_);
    tabs_->addTab(diagnosis_, QStringLiteral("Diagnosis"));
    DiagnosisPage::Requests requests;
    requests.setDescription = [this](const history::PackDescription& description) {
        Write(
            [description](TrendsSource& source) { return source.SetPackDescription(description); },
            QStringLiteral("The pack's description cannot be stored: "));
    };
    requests.editVisits = [this](const history::VisitEdit& edit) {
        // The serial number is copied now, on the window's thread. The write runs later on the
        // query thread, where model_ must not be read and when another pack may already be drawn.
        Write([serial = model_.serialNumber(),
               edit](TrendsSource& source) { return source.AddVisitEdit(serial, edit); },
              QStringLiteral("The visits cannot be changed: "));
    };
    requests.chooseVisits = [this](const history::VisitChoice& choice) {
        // Visits are told apart by their start, so equal starts mean the same visit was picked
        // twice. Nothing is written then.
        if (choice.beforeStart == choice.afterStart) {
            setup_.showMessage(QStringLiteral("Choose two different visits to compare."));
            return;
        }
        Write([serial = model_.serialNumber(),
               choice](TrendsSource& source) { return source.SetVisitChoice(serial, choice); },
              QStringLiteral("The visits to compare cannot be stored: "));
    };
    requests.showSpan = [this](std::int64_t from, std::int64_t to) { ShowSpan(from, to); };
    requests.serviceReport = [this] { ServiceReport(); };
    requests.printAgain = [this](const history::IssuedReport& report) { PrintAgain(report); };
    requests.scopeChanged = [this] {
        // A review waiting on the timer is dropped, as the one asked for here takes its place.
        reviewTimer_->stop();
        RequestReview(true);
    };
    diagnosis_->SetRequests(std::move(requests));
}

void TrendsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Makes up for readings that came while the window was closed, once it is seen again.
    if (reviewStale_) {
        RequestReview(false);
    }
}

void TrendsWindow::closeEvent(QCloseEvent* event) {
    // The next opening stores its diagnosis again.
    storedThisOpening_.clear();
    QWidget::closeEvent(event);
}

void TrendsWindow::SetThreshold(int millivolts) {
    // Goes through the spin box, which clamps the value to 1-5000 and, if it changed, has it
    // stored and the difference recoloured.
    thresholdBox_->setValue(millivolts);
}

void TrendsWindow::DrawAll() {
    packLabel_->setText(model_.serialNumber().empty()
                            ? QStringLiteral("No pack recorded yet")
                            : QStringLiteral("Pack ") + QString::fromLatin1(model_.serialNumber()));
    QString title = QStringLiteral("Cell voltages (mV)");
    if (model_.range() == Range::Span && model_.since()) {
        const auto time = [](std::int64_t seconds) {
            return QDateTime::fromSecsSinceEpoch(seconds).toString(
                QStringLiteral("yyyy-MM-dd hh:mm"));
        };
        title += QStringLiteral(", capacity test %1 to %2")
                     .arg(time(*model_.since()), time(model_.until()));
    }
    cellChart_->setTitle(title);
    // The slot number is the ChartSeries value, the rule BuildCharts filled series_ by. Each call
    // swaps in the whole set of points, so nothing of an earlier pack or range remains.
    for (std::size_t n = 0; n < series_.size(); ++n) {
        series_[n]->replace(model_.points(static_cast<ChartSeries>(n)));
    }
    ShowLatest();
    // Runs after the model's points are in place, and again after each legend click, which changes
    // what counts towards the axes.
    FitAxes();
}

void TrendsWindow::ShowLatest() {
    const TrendsFigures figures = model_.figures();
    // Gives, for example, "Lowest cell: 3301 mV (cell 4)", or "Lowest cell: -" when there is no
    // value; the cell number is then not used.
    const auto cellText = [](const char* what, std::optional<std::int32_t> value, int cell) {
        if (!value) {
            return QStringLiteral("%1: -").arg(what);
        }
        return QStringLiteral("%1: %2 mV (cell %3)").arg(what).arg(*value).arg(cell);
    };
    lowestLabel_->setText(cellText("Lowest cell", figures.lowest, figures.lowestCell));
    highestLabel_->setText(cellText("Highest cell", figures.highest, figures.highestCell));
    if (figures.difference) {
        differenceLabel_->setText(QStringLiteral("Difference: %1 mV").arg(*figures.difference));
    } else {
        differenceLabel_->setText(QStringLiteral("Difference: -"));
    }
    ShowDifferenceColour();
}

// Reads the colour back from the label, so it tells what is displayed rather than working out the
// comparison again.
bool TrendsWindow::differenceShownRed() const {
    return differenceLabel_->palette().color(QPalette::WindowText) == QColor(Qt::red);
}

void TrendsWindow::ShowDifferenceColour() {
    const std::optional<std::int32_t> difference = model_.figures().difference;
    // Strictly above: at a threshold of 50 mV a difference of 50 stays plain and 51 turns red and
    // bold. No difference counts as not red.
    const bool red = difference && *difference > thresholdBox_->value();
    QPalette palette = differenceLabel_->palette();
    // The plain colour is taken from the Text role, which is never changed here. WindowText may
    // still hold the red of an earlier call and could not be used to get back.
    palette.setColor(QPalette::WindowText,
                     red ? QColor(Qt::red) : palette.color(QPalette::Active, QPalette::Text));
    differenceLabel_->setPalette(palette);
    QFont font = differenceLabel_->font();
    font.setBold(red);
    differenceLabel_->setFont(font);
}

void TrendsWindow::FitAxes() {
    const std::int64_t until = model_.until();
    // Without a start the range begins at its end. A range of no length is then stretched to 60
    // seconds, 1000 to 1060 for example, so that the time axis has a width.
    const QDateTime from = QDateTime::fromSecsSinceEpoch(model_.since().value_or(until));
    QDateTime to = QDateTime::fromSecsSinceEpoch(until);
    if (to <= from) {
        to = from.addSecs(60);
    }
    // Dates only where the range spans more than a day.
    const QString format =
        from.secsTo(to) > kDay ? QStringLiteral("MM-dd hh:mm") : QStringLiteral("hh:mm:ss");
    for (QDateTimeAxis* axis : {cellTimeAxis_, packTimeAxis_}) {
        axis->setRange(from, to);
        axis->setFormat(format);
    }
    // How an axis is scaled: to its values, symmetric around zero (a current's sign is its
    // direction), or fixed (a state of charge is 0-100 %).
    enum class Scale { Fit, AroundZero, Percent };
    const auto fit = [this](QValueAxis* axis, std::size_t first, std::size_t end, Scale scale) {
        // The limits start the wrong way round, so low > high afterwards means that no visible
        // series had a point.
        double low = std::numeric_limits<double>::max();
        double high = std::numeric_limits<double>::lowest();
        bool shown = false;
        for (std::size_t n = first; n < end; ++n) {
            if (!series_[n]->isVisible()) {
                continue;
            }
            shown = true;
            for (const QPointF& point : model_.points(static_cast<ChartSeries>(n))) {
                low = std::min(low, point.y());
                high = std::max(high, point.y());
            }
        }
        // An axis whose every series is hidden has nothing to label.
        axis->setVisible(shown);
        // Set before the points are looked at, so the scale stays the same even without any. Six
        // ticks put the labels at 0, 20, 40, 60, 80 and 100.
        if (scale == Scale::Percent) {
            axis->setRange(0, 100);
            axis->setTickCount(6);
            return;
        }
        // With no points there is nothing to fit, and the starting limits must not reach the axis.
        // It gets 0 to 1, or -1 to 1 around zero.
        if (low > high) {
            axis->setRange(scale == Scale::AroundZero ? -1 : 0, 1);
            return;
        }
        // The larger distance from zero counts on both sides: currents from -2000 to 500 mA give
        // -2000 to 2000. With the margin of 5 % of that width, 200, the axis asks for -2200 to
        // 2200.
        if (scale == Scale::AroundZero) {
            high = std::max(std::abs(low), std::abs(high));
            low = -high;
        }
        // Wide enough that whole-number labels never repeat.
        const double margin = std::max((high - low) * 0.05, 5.0);
        axis->setRange(low - margin, high + margin);
        // Moves the limits to round tick values, so the final range can differ a little from the
        // one just set. Cells all at 3300 mV start from 3295 to 3305, the smallest margin being 5.
        axis->applyNiceNumbers();
    };
    // The slots from 0 up to kCellCount are fitted together, so hiding one cell rescales the axis
    // to those still shown.
    fit(cellAxis_, 0, Reading::kCellCount, Scale::Fit);
    for (std::size_t n = 0; n < packAxes_.size(); ++n) {
        const std::size_t line = Index(ChartSeries::PackVoltage) + n;
        const auto which = static_cast<ChartSeries>(line);
        const Scale scale = which == ChartSeries::Current         ? Scale::AroundZero
                            : which == ChartSeries::StateOfCharge ? Scale::Percent
                                                                  : Scale::Fit;
        // The end is exclusive, so line to line + 1 covers just the one series that belongs to
        // this axis.
        fit(packAxes_[n], line, line + 1, scale);
    }
}

}  // namespace bms::trends
