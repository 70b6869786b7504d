#include "trends/TrendsWindow.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <limits>

namespace bms::trends {

namespace {

using history::ChartSeries;
using history::Reading;

constexpr std::int64_t kDay = 24 * 60 * 60;
constexpr int kPackSeries = 4;  // pack voltage, current, temperature, state of charge
// Points appended live beyond which the chart is thinned again from the file.
constexpr int kReloadAfterColumns = 2;

const char* const kPackSeriesNames[kPackSeries] = {"Pack voltage (mV)", "Current (mA)",
                                                   "Temperature (\u00B0C)", "State of charge (%)"};

std::size_t Index(ChartSeries series) {
    return static_cast<std::size_t>(series);
}

// What a series draws: temperatures in degrees, the rest as recorded.
double Shown(ChartSeries series, std::int32_t value) {
    return series == ChartSeries::Temperature ? value / 10.0 : value;
}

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

std::optional<std::int32_t> SeriesValue(const Reading& reading, ChartSeries series) {
    const int index = static_cast<int>(series);
    if (index < Reading::kCellCount) {
        return reading.cells[static_cast<std::size_t>(index)];
    }
    switch (series) {
        case ChartSeries::PackVoltage:
            return reading.packVoltage;
        case ChartSeries::Current:
            return reading.current;
        case ChartSeries::Temperature:
            return reading.temperatureTenths;
        case ChartSeries::StateOfCharge:
            return reading.stateOfCharge;
        default:
            return std::nullopt;
    }
}

QLabel* PlainLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

TrendsWindow::TrendsWindow(TrendsSetup setup, QWidget* parent)
    : QWidget(parent, Qt::Window), setup_(std::move(setup)) {
    setWindowTitle(QStringLiteral("Trends"));
    resize(900, 700);

    packLabel_ = PlainLabel(this);
    rangeBox_ = new QComboBox(this);
    rangeBox_->addItems({"This session", "24 hours", "7 days", "All"});
    exportButton_ = new QPushButton(QStringLiteral("Export CSV"), this);
    auto* top = new QHBoxLayout;
    top->addWidget(packLabel_, 1);
    top->addWidget(new QLabel(QStringLiteral("Range:"), this));
    top->addWidget(rangeBox_);
    top->addWidget(exportButton_);

    lowestLabel_ = PlainLabel(this);
    highestLabel_ = PlainLabel(this);
    differenceLabel_ = PlainLabel(this);
    thresholdBox_ = new QSpinBox(this);
    thresholdBox_->setRange(1, 5000);
    thresholdBox_->setSuffix(QStringLiteral(" mV"));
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

    BuildCharts();
    auto* charts = new QSplitter(Qt::Vertical, this);
    charts->addWidget(cellView_);
    charts->addWidget(packView_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(figures);
    layout->addWidget(charts, 1);

    connect(rangeBox_, &QComboBox::activated, this,
            [this](int index) { SetRange(static_cast<Range>(index)); });
    connect(thresholdBox_, &QSpinBox::valueChanged, this, [this](int value) {
        QSettings().setValue(kThresholdKey, value);
        ShowDifferenceColour();
    });
    connect(exportButton_, &QPushButton::clicked, this, [this] { ExportCsv(); });
    ShowLatest(std::nullopt);
}

TrendsWindow::~TrendsWindow() = default;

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
        axis->setLabelFormat(n == 2 ? QStringLiteral("%.1f") : QStringLiteral("%d"));
        packChart_->addAxis(axis, n % 2 == 0 ? Qt::AlignLeft : Qt::AlignRight);
        auto* line = new QLineSeries;
        line->setName(QString::fromUtf8(kPackSeriesNames[n]));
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
        ConnectLegend(chart);
    }
    cellChart_->legend()->setAlignment(Qt::AlignRight);
    packChart_->legend()->setAlignment(Qt::AlignBottom);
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

void TrendsWindow::ToggleSeries(QLegendMarker* marker) {
    QAbstractSeries* line = marker->series();
    line->setVisible(!line->isVisible());
    // A hidden series keeps its marker, dimmed, so that it can be shown again.
    marker->setVisible(true);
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

int TrendsWindow::Columns() const {
    // The plot is a little narrower than its view: a column per pixel of the view is enough.
    const int width = isVisible() ? cellView_->width() : this->width() - 100;
    return std::max(width, 100);
}

void TrendsWindow::ShowPack(const std::string& serialNumber) {
    serialNumber_ = serialNumber;
    if (serialNumber_.empty()) {
        history::Result<std::optional<std::string>> last = setup_.source->LastSerialNumber();
        if (last && *last) {
            serialNumber_ = **last;
        }
    }
    Reload();
}

void TrendsWindow::SetRange(Range range) {
    range_ = range;
    if (rangeBox_->currentIndex() != static_cast<int>(range)) {
        rangeBox_->setCurrentIndex(static_cast<int>(range));
    }
    Reload();
}

void TrendsWindow::SetThreshold(int millivolts) {
    thresholdBox_->setValue(millivolts);
}

std::optional<std::int64_t> TrendsWindow::RangeStart() const {
    switch (range_) {
        case Range::Session:
            return setup_.sessionStart;
        case Range::Day:
            return setup_.now() - kDay;
        case Range::Week:
            return setup_.now() - 7 * kDay;
        case Range::All:
            break;
    }
    return std::nullopt;
}

history::ReadingFilter TrendsWindow::ShownRange() const {
    history::ReadingFilter filter;
    filter.serialNumber = serialNumber_;
    filter.since = shownSince_;
    filter.until = shownUntil_;
    return filter;
}

void TrendsWindow::Reload() {
    packLabel_->setText(serialNumber_.empty()
                            ? QStringLiteral("No pack recorded yet")
                            : QStringLiteral("Pack ") + QString::fromLatin1(serialNumber_));
    for (QLineSeries* line : series_) {
        line->clear();
    }
    appendedSinceLoad_ = 0;
    const std::optional<std::int64_t> since = RangeStart();
    shownSince_ = since;
    shownUntil_ = range_ == Range::All ? since.value_or(0) : setup_.now();
    std::optional<Reading> latest;
    if (!serialNumber_.empty()) {
        columns_ = Columns();
        // Up to the pack's last reading.
        history::Result<history::ChartData> chart =
            setup_.source->Chart(serialNumber_, since, std::nullopt, columns_);
        if (!chart) {
            setup_.showMessage(QStringLiteral("The history cannot be read: ") +
                               QString::fromStdString(chart.error()));
        } else {
            lastId_ = chart->lastId;
            shownSince_ = since.value_or(chart->since);
            shownUntil_ = std::max(shownUntil_, chart->until);
            for (std::size_t n = 0; n < series_.size(); ++n) {
                QList<QPointF> points;
                points.reserve(static_cast<qsizetype>(chart->series[n].size()));
                for (const history::ChartPoint& point : chart->series[n]) {
                    points.append(QPointF(static_cast<qreal>(point.time) * 1000.0,
                                          Shown(static_cast<ChartSeries>(n), point.value)));
                }
                series_[n]->replace(points);
            }
            // The reading recorded last, not the one of the latest time: after the clock was
            // set back, the newest reading can carry an earlier time than older ones.
            if (chart->readings > 0) {
                history::Result<std::optional<Reading>> newest =
                    setup_.source->LatestReading(serialNumber_);
                if (newest && *newest) {
                    latest = **newest;
                }
            }
        }
    }
    ShowLatest(latest);
    FitAxes();
}

void TrendsWindow::ReadingRecorded() {
    if (serialNumber_.empty()) {
        ShowPack({});
        return;
    }
    history::Result<std::vector<Reading>> readings =
        setup_.source->ReadingsAfter(lastId_, serialNumber_);
    if (!readings) {
        return;
    }
    for (const Reading& reading : *readings) {
        lastId_ = std::max(lastId_, reading.id);
        Append(reading);
    }
    if (appendedSinceLoad_ > kReloadAfterColumns * columns_) {
        Reload();
        return;
    }
    if (!readings->empty()) {
        ShowLatest(readings->back());
        FitAxes();
    }
}

void TrendsWindow::Append(const Reading& reading) {
    if (shownSince_ && reading.time < *shownSince_) {
        return;
    }
    shownUntil_ = std::max(shownUntil_, reading.time);
    ++appendedSinceLoad_;
    for (std::size_t n = 0; n < series_.size(); ++n) {
        const auto which = static_cast<ChartSeries>(n);
        if (const std::optional<std::int32_t> value = SeriesValue(reading, which)) {
            series_[n]->append(static_cast<qreal>(reading.time) * 1000.0, Shown(which, *value));
        }
    }
}

void TrendsWindow::ShowLatest(const std::optional<Reading>& reading) {
    latestDifference_.reset();
    const auto cellText = [&reading](const char* what, std::optional<std::int32_t> value) {
        if (!reading || !value) {
            return QStringLiteral("%1: -").arg(what);
        }
        int number = 0;
        for (std::size_t n = 0; n < reading->cells.size(); ++n) {
            if (reading->cells[n] == value) {
                number = static_cast<int>(n) + 1;
                break;
            }
        }
        return QStringLiteral("%1: %2 mV (cell %3)").arg(what).arg(*value).arg(number);
    };
    lowestLabel_->setText(cellText("Lowest cell", reading ? reading->cellMin : std::nullopt));
    highestLabel_->setText(cellText("Highest cell", reading ? reading->cellMax : std::nullopt));
    if (reading && reading->cellDelta) {
        latestDifference_ = reading->cellDelta;
        differenceLabel_->setText(QStringLiteral("Difference: %1 mV").arg(*reading->cellDelta));
    } else {
        differenceLabel_->setText(QStringLiteral("Difference: -"));
    }
    ShowDifferenceColour();
}

bool TrendsWindow::differenceShownRed() const {
    return differenceLabel_->palette().color(QPalette::WindowText) == QColor(Qt::red);
}

void TrendsWindow::ShowDifferenceColour() {
    const bool red = latestDifference_ && *latestDifference_ > thresholdBox_->value();
    QPalette palette = differenceLabel_->palette();
    palette.setColor(QPalette::WindowText,
                     red ? QColor(Qt::red) : palette.color(QPalette::Active, QPalette::Text));
    differenceLabel_->setPalette(palette);
    QFont font = differenceLabel_->font();
    font.setBold(red);
    differenceLabel_->setFont(font);
}

void TrendsWindow::FitAxes() {
    const QDateTime from = QDateTime::fromSecsSinceEpoch(shownSince_.value_or(shownUntil_));
    QDateTime to = QDateTime::fromSecsSinceEpoch(shownUntil_);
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
    const auto fit = [](QValueAxis* axis, std::initializer_list<QLineSeries*> lines) {
        double low = std::numeric_limits<double>::max();
        double high = std::numeric_limits<double>::lowest();
        for (QLineSeries* line : lines) {
            if (!line->isVisible()) {
                continue;
            }
            for (const QPointF& point : line->points()) {
                low = std::min(low, point.y());
                high = std::max(high, point.y());
            }
        }
        if (low > high) {
            axis->setRange(0, 1);
            return;
        }
        // Wide enough that whole-number labels never repeat.
        const double margin = std::max((high - low) * 0.05, 5.0);
        axis->setRange(low - margin, high + margin);
        axis->applyNiceNumbers();
    };
    fit(cellAxis_, {series_[0], series_[1], series_[2], series_[3], series_[4], series_[5],
                    series_[6], series_[7], series_[8], series_[9]});
    for (std::size_t n = 0; n < packAxes_.size(); ++n) {
        fit(packAxes_[n], {series_[Index(ChartSeries::PackVoltage) + n]});
    }
}

void TrendsWindow::ExportCsv() {
    if (serialNumber_.empty()) {
        setup_.showMessage(QStringLiteral("No pack has been recorded yet."));
        return;
    }
    const QString proposed = SafeName(serialNumber_);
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
    const history::Status written = setup_.source->ExportCsv(path.toStdString(), ShownRange());
    if (!written) {
        setup_.showMessage(QStringLiteral("The CSV file cannot be written: ") +
                           QString::fromStdString(written.error()));
    }
}

}  // namespace bms::trends
