// The Trends window over a history file: what its charts hold, the cell difference warning,
// the export, following new readings, and the main window's watchdog while it is active.

#include <QChart>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QValueAxis>

#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

#include "HistoryTestSupport.h"
#include "WindowTestSupport.h"
#include "app/HistoryTrendsSource.h"
#include "history/HistoryStore.h"
#include "trends/TrendsWindow.h"

namespace bms::app::test {
namespace {

using bms::test::FullReading;
using bms::test::TempFolder;
using history::ChartSeries;
using history::HistoryStore;
using history::Reading;
using trends::TrendsWindow;

constexpr std::int64_t kHour = 3600;

// A pack reading whose values tell it apart: cells base + k, the pack voltage marks it.
Reading MarkedReading(std::int64_t time, const std::string& serial, std::int32_t mark,
                      std::int32_t cellSpread) {
    Reading r = FullReading(time, serial);
    r.packVoltage = mark;
    r.current = -mark;
    // The remainders keep the values plausible whatever the mark: a charge of 0 to 99 and a
    // temperature of 20.0 to 24.9 degrees.
    r.stateOfCharge = mark % 100;
    r.temperatureTenths = 200 + mark % 50;
    for (std::size_t k = 0; k < r.cells.size(); ++k) {
        // Multiplied before dividing, so the tenth cell (k = 9) lies exactly cellSpread above the
        // first. With mark 36000 and spread 45 the cells run from 3306 to 3351 in steps of 5; a
        // spread that 9 does not divide gives uneven steps, but the same total.
        r.cells[k] = 3300 + mark % 7 + static_cast<std::int32_t>(k) * cellSpread / 9;
    }
    // Has to follow the loop: the lowest, highest and difference are worked out from the cells as
    // they stand now.
    history::SetCellFigures(r);
    return r;
}

// Turns the chart's milliseconds back into the seconds readings are stored in. As a set, the
// result compares by content and not by the order of the points, and the values have to match
// exactly.
std::set<std::pair<qint64, double>> Points(QLineSeries* line) {
    std::set<std::pair<qint64, double>> points;
    for (const QPointF& point : line->points()) {
        points.insert({static_cast<qint64>(point.x() / 1000.0), point.y()});
    }
    return points;
}

// A window's queries run on its query thread: what it shows is looked at once every answer
// asked for is in.
bool Settled(const TrendsWindow& trends) {
    // Gives false when the window is still busy after 10 s, so callers assert on it before they
    // look at the charts.
    return WaitUntil([&trends] { return !trends.busy(); }, 10000);
}

// A history file with its recorder and source, settings kept in the folder, and a Trends
// window over them whose messages and save dialog are recorded.
class TrendsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        // Comes before the first QSettings object, as the path applies to objects created after
        // it.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(folder.File("settings")));
        // Each test starts without a kept threshold, which the check for the default of 50 relies
        // on.
        QSettings().remove(TrendsWindow::kThresholdKey);
        path = folder.File("history.sqlite3");
        auto opened = HistoryStore::Open(path);
        ASSERT_TRUE(opened) << opened.error();
        store.emplace(std::move(*opened));
        // Reads the file by its path and not through the store, so what a test records reaches the
        // window by way of the file.
        source = std::make_unique<HistoryTrendsSource>(path);
        // Read once per test. The window's clock returns this member, so time stands still until a
        // test moves it.
        now = std::time(nullptr);
    }
    void TearDown() override {
        // The window goes while its source still exists, and before the key is removed.
        window.reset();
        QSettings().remove(TrendsWindow::kThresholdKey);
    }

    void Record(const Reading& reading) {
        const auto id = store->Append(reading);
        // A failed assertion leaves this helper but not the test that called it, which goes on
        // with the failure noted.
        ASSERT_TRUE(id) << id.error();
    }

    // Gives back the window once its first load is in. The reference holds until the window is
    // reset or opened again. A session start of 0 reaches back to 1970, so the first range shown
    // takes in whatever the test recorded.
    TrendsWindow& Open(const std::string& serial, std::int64_t sessionStart = 0) {
        trends::TrendsSetup setup;
        setup.source = source.get();
        setup.sessionStart = sessionStart;
        setup.now = [this] { return now; };
        setup.showMessage = [this](const QString& text) { messages.push_back(text.toStdString()); };
        setup.chooseSaveFile = [this](QWidget*, const QString& proposed) {
            proposedNames.push_back(proposed);
            // Read when the dialog is asked for, so a test sets it just before exporting. Empty
            // stands for a cancelled dialog.
            return savePath;
        };
        window = std::make_unique<TrendsWindow>(setup, nullptr);
        window->ShowPack(serial);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Expected rather than asserted, because a fatal assertion cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(Settled(*window));
        return *window;
    }

    // Declared first and so destroyed last, after the window, source and store have let go of the
    // files in it.
    TempFolder folder;
    std::string path;
    std::optional<HistoryStore> store;
    std::unique_ptr<HistoryTrendsSource> source;
    std::unique_ptr<TrendsWindow> window;
    std::int64_t now = 0;
    std::vector<std::string> messages;
    std::vector<QString> proposedNames;
    QString savePath;
};

TEST_F(TrendsFixture, SeriesHoldTheStoredValuesOfThePackAndFollowNewReadings) {
    std::vector<Reading> readings;
    for (int n = 0; n < 6; ++n) {
        readings.push_back(MarkedReading(now - 5 * kHour + n * 600, "PACK-A", 36000 + n * 37, 20));
        Record(readings.back());
        // The other pack's readings lie one second after this pack's, so a query that ignored the
        // serial number would show extra points.
        Record(MarkedReading(now - 5 * kHour + n * 600 + 1, "PACK-B", 41000 + n, 20));
    }
    TrendsWindow& trends = Open("PACK-A");
    trends.SetRange(TrendsWindow::Range::All);
    ASSERT_TRUE(Settled(trends));
    EXPECT_EQ(trends.windowTitle(), "Trends");
    // Holds the readings by reference, so a reading added later is expected too. Indexes below
    // kCellCount are cells; what is left after the three named series is the state of charge.
    const auto expected = [&readings](ChartSeries which) {
        std::set<std::pair<qint64, double>> points;
        for (const Reading& r : readings) {
            const int index = static_cast<int>(which);
            double value = 0;
            if (index < Reading::kCellCount) {
                value = *r.cells[static_cast<std::size_t>(index)];
            } else if (which == ChartSeries::PackVoltage) {
                value = *r.packVoltage;
            } else if (which == ChartSeries::Current) {
                value = *r.current;
            } else if (which == ChartSeries::Temperature) {
                // Stored in tenths and drawn in degrees: mark 36000 is stored as 200 and drawn as
                // 20.0.
                value = *r.temperatureTenths / 10.0;
            } else {
                value = *r.stateOfCharge;
            }
            points.insert({r.time, value});
        }
        return points;
    };
    for (int n = 0; n < history::kChartSeriesCount; ++n) {
        const auto which = static_cast<ChartSeries>(n);
        EXPECT_EQ(Points(trends.series(which)), expected(which)) << "series " << n;
    }

    // Live: a reading of this pack is drawn, one of another pack is not.
    now += 60;
    readings.push_back(MarkedReading(now, "PACK-A", 37777, 20));
    Record(readings.back());
    Record(MarkedReading(now, "PACK-B", 42222, 20));
    trends.ReadingRecorded();
    ASSERT_TRUE(Settled(trends));
    EXPECT_EQ(Points(trends.series(ChartSeries::PackVoltage)), expected(ChartSeries::PackVoltage));
    EXPECT_EQ(Points(trends.series(ChartSeries::Cell1)), expected(ChartSeries::Cell1));

    // Ranges: readings before the session's start or the last 24 hours are left out.
    trends.SetRange(TrendsWindow::Range::Day);
    ASSERT_TRUE(Settled(trends));
    // The oldest reading is about five hours old, so the day's range still holds the same points
    // as the whole history.
    EXPECT_EQ(trends.series(ChartSeries::PackVoltage)->count(),
              trends.series(ChartSeries::StateOfCharge)->count());
    EXPECT_EQ(Points(trends.series(ChartSeries::PackVoltage)), expected(ChartSeries::PackVoltage));
    window.reset();
    // The session starts 30 minutes ago. The first six readings are more than four hours old,
    // which leaves the one recorded live.
    TrendsWindow& session = Open("PACK-A", now - 30 * 60);
    EXPECT_EQ(Points(session.series(ChartSeries::PackVoltage)),
              (std::set<std::pair<qint64, double>>{{now, 37777.0}}));
    EXPECT_TRUE(messages.empty());
}

TEST_F(TrendsFixture, EmptySerialShowsTheLastRecordedPackAsPlainText) {
    Record(MarkedReading(now - 100, "PACK-A", 36000, 20));
    // A serial number that looks like markup. A label that detected rich text would show it in
    // bold and lose the tags.
    Record(MarkedReading(now - 50, "<b>PACK</b>", 36100, 20));
    TrendsWindow& trends = Open("");
    EXPECT_EQ(trends.serialNumber(), "<b>PACK</b>");
    EXPECT_EQ(trends.packLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(trends.packLabel()->text().contains("<b>PACK</b>"));
    for (QLabel* label : {trends.lowestLabel(), trends.highestLabel(), trends.differenceLabel()}) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
}

TEST_F(TrendsFixture, LegendMarkerHidesAndShowsItsSeries) {
    Record(MarkedReading(now - 100, "PACK-A", 36000, 20));
    TrendsWindow& trends = Open("PACK-A");
    const QList<QLegendMarker*> markers =
        trends.cellChart()->legend()->markers(trends.series(ChartSeries::Cell1));
    ASSERT_EQ(markers.size(), 1);
    QLegendMarker* marker = markers[0];
    // Emitting the signal runs the window's handler as a click would, without needing the marker's
    // place on screen.
    emit marker->clicked();
    EXPECT_FALSE(trends.series(ChartSeries::Cell1)->isVisible());
    // Qt hides a marker together with its series. The handler has to show it again, or nothing
    // would be left to click to bring the series back.
    EXPECT_TRUE(marker->isVisible());
    emit marker->clicked();
    EXPECT_TRUE(trends.series(ChartSeries::Cell1)->isVisible());
}

TEST_F(TrendsFixture, PackAxesKeepTheirMeaningAndAHiddenSeriesHidesItsAxis) {
    // Discharge currents only: the current's axis still has zero in its middle.
    Record(MarkedReading(now - 200, "PACK-A", 4000, 20));
    Record(MarkedReading(now - 100, "PACK-A", 6000, 20));
    TrendsWindow& trends = Open("PACK-A");
    // Picks the first QValueAxis attached to the series and passes over axes of other types. Null
    // when there is none, which the assertions below catch before the axis is used.
    const auto axisOf = [&trends](ChartSeries which) {
        QList<QAbstractAxis*> axes = trends.series(which)->attachedAxes();
        for (QAbstractAxis* axis : axes) {
            if (auto* value = qobject_cast<QValueAxis*>(axis)) {
                return value;
            }
        }
        // The cast gives both return statements the same type, which the lambda's deduced return
        // type needs.
        return static_cast<QValueAxis*>(nullptr);
    };
    QValueAxis* current = axisOf(ChartSeries::Current);
    QValueAxis* charge = axisOf(ChartSeries::StateOfCharge);
    ASSERT_NE(current, nullptr);
    ASSERT_NE(charge, nullptr);
    // The marks 4000 and 6000 give currents of -4000 and -6000. The axis has to reach the lower
    // one and, by the next check, just as far above zero.
    EXPECT_LE(current->min(), -6000);
    EXPECT_DOUBLE_EQ(current->min(), -current->max());
    // Both readings have a charge of 0, as their marks divide by 100, so a range of 0 to 100
    // cannot come from fitting the axis to the data.
    EXPECT_DOUBLE_EQ(charge->min(), 0);
    EXPECT_DOUBLE_EQ(charge->max(), 100);

    const QList<QLegendMarker*> markers =
        trends.packChart()->legend()->markers(trends.series(ChartSeries::Current));
    ASSERT_EQ(markers.size(), 1);
    emit markers[0]->clicked();
    EXPECT_FALSE(current->isVisible());
    EXPECT_TRUE(charge->isVisible());
    emit markers[0]->clicked();
    EXPECT_TRUE(current->isVisible());
}

TEST_F(TrendsFixture, DifferenceTurnsRedPastTheThresholdWhichIsKept) {
    Record(MarkedReading(now - 100, "PACK-A", 36000, 45));
    TrendsWindow& trends = Open("PACK-A");
    // With no threshold kept, the box starts at 50, and the recorded difference of 45 is below it.
    EXPECT_EQ(trends.thresholdBox()->value(), 50);
    const QString lowest = trends.lowestLabel()->text();
    // The cells rise with their index, so the lowest is the first and the highest the tenth.
    // Labels count cells from 1.
    EXPECT_TRUE(lowest.contains("(cell 1)")) << lowest.toStdString();
    EXPECT_TRUE(trends.highestLabel()->text().contains("(cell 10)"));
    EXPECT_TRUE(trends.differenceLabel()->text().contains("45 mV"));
    EXPECT_FALSE(trends.differenceShownRed());
    // Exactly at the threshold is not past it.
    trends.SetThreshold(45);
    EXPECT_FALSE(trends.differenceShownRed());
    trends.SetThreshold(44);
    EXPECT_TRUE(trends.differenceShownRed());

    // A new window, as after a restart, starts from the kept threshold.
    window.reset();
    // The box shows 44, the value set last in the closed window, so the same difference of 45 is
    // red from the start.
    TrendsWindow& again = Open("PACK-A");
    EXPECT_EQ(again.thresholdBox()->value(), 44);
    EXPECT_TRUE(again.differenceShownRed());
    again.SetThreshold(50);

    // A live reading with a wider spread turns it red.
    EXPECT_FALSE(again.differenceShownRed());
    // The spread of 63 is past the threshold of 50 just set, so the change to red comes from the
    // reading alone.
    Record(MarkedReading(now - 10, "PACK-A", 36001, 63));
    again.ReadingRecorded();
    ASSERT_TRUE(Settled(again));
    EXPECT_TRUE(again.differenceLabel()->text().contains("63 mV"));
    EXPECT_TRUE(again.differenceShownRed());
}

// The latest figures are of the reading recorded last, also when a clock set back stamped
// it earlier than the one before it.
TEST_F(TrendsFixture, LatestFiguresAreOfTheReadingRecordedLast) {
    Record(MarkedReading(now - 100, "PACK-A", 36000, 45));
    // Appended second but stamped almost three hours earlier. Picking the latest by time would
    // give the first reading's 45 mV. Both lie within the last day, so the two ranges below have
    // to agree.
    Record(MarkedReading(now - 3 * kHour, "PACK-A", 36001, 63));
    TrendsWindow& trends = Open("PACK-A");
    for (const auto range : {TrendsWindow::Range::All, TrendsWindow::Range::Day}) {
        trends.SetRange(range);
        ASSERT_TRUE(Settled(trends));
        EXPECT_TRUE(trends.differenceLabel()->text().contains("63 mV"))
            << trends.differenceLabel()->text().toStdString();
    }
}

std::vector<std::vector<std::string>> ReadCsv(const std::string& path) {
    // Binary, so that the line ends arrive as written and the search for them below holds on each
    // platform.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::vector<std::string>> rows;
    std::string all = text.str();
    std::size_t start = 0;
    while (start < all.size()) {
        // Without a further line end the rest of the text becomes the last row and the loop stops.
        const std::size_t end = all.find("\r\n", start);
        const std::string line = all.substr(start, end - start);
        std::vector<std::string> fields;
        std::stringstream cells(line);
        std::string field;
        // Splits at plain commas and knows no quoting, which suits the values recorded here. An
        // empty field at the end of a line is not returned, so rows can differ in length.
        while (std::getline(cells, field, ',')) {
            fields.push_back(field);
        }
        rows.push_back(fields);
        if (end == std::string::npos) {
            break;
        }
        // Steps over both characters of the line end. A file that closes with one leaves start at
        // the size of the text, and no empty row is added.
        start = end + 2;
    }
    return rows;
}

TEST_F(TrendsFixture, ExportWritesTheShownRange) {
    const std::int64_t times[] = {now - 10 * 24 * kHour, now - 3 * 24 * kHour, now - kHour,
                                  now - 600};
    // The marks number the readings 36000 to 36003 from oldest to newest. The week drops the one
    // ten days old, so the export should hold a header and three rows.
    for (std::size_t n = 0; n < std::size(times); ++n) {
        Record(MarkedReading(times[n], "PACK/1", 36000 + static_cast<std::int32_t>(n), 20));
    }
    Record(MarkedReading(now - 300, "PACK-B", 41000, 20));
    TrendsWindow& trends = Open("PACK/1");
    trends.SetRange(TrendsWindow::Range::Week);
    ASSERT_TRUE(Settled(trends));
    savePath = QString::fromStdString(folder.File("export.csv"));
    trends.exportButton()->click();
    ASSERT_TRUE(Settled(trends));
    ASSERT_EQ(proposedNames.size(), 1u);
    // The slash in the serial number becomes an underscore, as it would otherwise split the
    // proposed name into a folder and a file.
    EXPECT_EQ(proposedNames[0], "PACK_1.csv");
    const auto rows = ReadCsv(folder.File("export.csv"));
    ASSERT_EQ(rows.size(), 4u);
    // Checked before the header's columns are read by index.
    ASSERT_GE(rows[0].size(), 6u);
    EXPECT_EQ(rows[0][2], "serialNumber");
    EXPECT_EQ(rows[0][5], "packVoltage");
    std::vector<std::string> voltages;
    for (std::size_t n = 1; n < rows.size(); ++n) {
        EXPECT_EQ(rows[n][2], "PACK/1");
        voltages.push_back(rows[n][5]);
    }
    // Compared as a list, so the order counts as well: oldest first.
    EXPECT_EQ(voltages, (std::vector<std::string>{"36001", "36002", "36003"}));
    EXPECT_TRUE(messages.empty());

    // A file that cannot be written is said, and nothing else happens.
    savePath = QString::fromStdString(folder.File("missing/export.csv"));
    trends.ExportCsv();
    ASSERT_TRUE(Settled(trends));
    ASSERT_EQ(messages.size(), 1u);
    // The fixed start of the message is compared and the reason after it left open.
    EXPECT_EQ(messages[0].rfind("The CSV file cannot be written: ", 0), 0u) << messages[0];
    // Cancelled: nothing.
    savePath.clear();
    trends.ExportCsv();
    // Checked without waiting: a cancelled dialog puts nothing on the query thread.
    EXPECT_FALSE(trends.busy());
    EXPECT_EQ(messages.size(), 1u);
}

TEST_F(TrendsFixture, OpensFromTheMainWindowForThePackItShowsAndKeepsTheWatchdog) {
    Record(MarkedReading(now - 100, "PACK-A", 36000, 20));
    Record(MarkedReading(now - 50, "PACK-B", 41000, 20));
    // Closes the test's own store before the main window is given the same file.
    store.reset();
    sim::FaultOptions silent;
    silent.silent = true;
    auto board = StartBoard(sim::ExtendedProfile(), silent);
    WindowHarness harness({board->PortPath()});
    CBMSDlg& dlg = harness.dlg();
    ASSERT_TRUE(dlg.SelectPortAtStart(board->PortPath()));
    dlg.SetHistoryFile(path, false);
    // The window is created with the main window as its parent, which by Qt's rules deletes it, so
    // nothing here does.
    dlg.SetTrendsFactory([](const trends::TrendsSetup& setup, QWidget* parent) {
        return new TrendsWindow(setup, parent);
    });
    // Set before the click, as the Trends window is opened for the serial number the main window
    // holds at that moment.
    dlg.record().m_serialNumber = "PACK-A";
    auto* button = dlg.findChild<QPushButton*>("Trends");
    ASSERT_NE(button, nullptr);
    button->click();
    auto* trends = dynamic_cast<TrendsWindow*>(dlg.trendsView());
    ASSERT_NE(trends, nullptr);
    ASSERT_TRUE(Settled(*trends));
    EXPECT_EQ(trends->serialNumber(), "PACK-A");
    EXPECT_TRUE(trends->isVisible());
    EXPECT_FALSE(trends->isModal());
    // Differing limits mean the window can be resized.
    EXPECT_NE(trends->minimumSize(), trends->maximumSize());
    EXPECT_EQ(trends->parentWidget(), &dlg);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(trends));
    trends->activateWindow();
    // The timeout below proves its point just when the Trends window is active and the main window
    // is not, so this is asserted first.
    ASSERT_TRUE(WaitUntil([&] { return trends->isActiveWindow() && !dlg.isActiveWindow(); }, 2000));

    // A silent board times out although the main window itself is not active.
    dlg.OnReadData();
    ASSERT_TRUE(WaitUntil([&] { return !harness.messages.empty(); }, 8000));
    // The whole list is compared, so a second message about the same timeout would fail too.
    EXPECT_EQ(harness.messages, std::vector<std::string>{"Connection timed out."});

    // A second click with no serial number shown brings the same window, for the last pack.
    dlg.record().m_serialNumber.clear();
    button->click();
    // The same pointer shows that the window was reused and not built anew. With the serial number
    // cleared, it turns to PACK-B, the pack of the reading recorded last.
    EXPECT_EQ(dlg.trendsView(), trends);
    ASSERT_TRUE(Settled(*trends));
    EXPECT_EQ(trends->serialNumber(), "PACK-B");
}

}  // namespace
}  // namespace bms::app::test
