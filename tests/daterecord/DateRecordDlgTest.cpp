/*
 * Opens the date record dialog on a fixed sample record and compares what it shows, how it is laid
 * out and how the keyboard closes it with literal expectations. The fixture holds one QApplication
 * for the whole suite and switches the process to UTC around each test, because the dates are read
 * as local time. The dialog is given its "now" as an argument, so the results do not depend on the
 * day the tests run.
 */
#include "daterecord/CBMSDateRecordDlg.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "data/BatteryData.h"

namespace {

// 2020-01-01 00:00 UTC, or 18262 days of 86400 seconds; the sample's 2030 use date therefore lies
// in the future.
constexpr std::int64_t k2020UtcMidnight = 1577836800;

class DateRecordDlgTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // QApplication keeps references to argc and argv, so they are static and outlive this
        // function.
        static int argc = 1;
        static char name[] = "daterecord_dialog_test";
        static char* argv[] = {name, nullptr};
        // Qt allows one application object per process. If one exists already, app_ stays null and
        // the delete at teardown does nothing.
        if (QApplication::instance() == nullptr) {
            app_ = new QApplication(argc, argv);
        }
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }

    void SetUp() override {
        if (const char* old = std::getenv("TZ")) {
            // Copied into a string because the setenv below may invalidate the pointer getenv
            // returned.
            savedZone_ = old;
        }
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        // An unset TZ is put back as unset, not as an empty value, which is why the saved zone is
        // optional.
        if (savedZone_) {
            setenv("TZ", savedZone_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

    static bms::CBatteryData SampleRecord() {
        bms::CBatteryData record;
        record.m_boardDate = "2015-01-01";
        // Mixes dates to show with ones to hide: against the board date 2015-01-01, 1990-1-1 and
        // 2014-12-31 are too early, one entry is empty, and 2030-01-01 is after now.
        record.m_useDates = {"2015-03-06 16:00:00", "1990-1-1",   "2014-12-31", "",
                             "2015-04-01",          "2016-07-01", "2030-01-01", "2016-08-02",
                             "2016-09-03",          "2016-10-04"};
        record.m_maxChargeIntervalFrom = "2016-07-01 08:00";
        record.m_maxChargeIntervalTo = "2030-01-01 10:00";
        return record;
    }

    static QApplication* app_;
    std::optional<std::string> savedZone_;
};

QApplication* DateRecordDlgTest::app_ = nullptr;

TEST_F(DateRecordDlgTest, ShowsTheRecordInReadOnlyBoxesAtTheirPlaces) {
    const bms::CBatteryData record = SampleRecord();
    CBMSDateRecordDlg dialog(record, k2020UtcMidnight, nullptr);

    // Indexed by control number minus 1054: entries 0 to 9 are the use dates in record order, 10
    // and 11 the interval's ends. Use dates lose their time of day, the interval keeps it, and its
    // 2030 end is shown although it lies after now.
    const char* expected[] = {"2015-03-06",
                              "",
                              "",
                              "",
                              "2015-04-01",
                              "2016-07-01",
                              "",
                              "2016-08-02",
                              "2016-09-03",
                              "2016-10-04",
                              "2016-07-01 08:00",
                              "2030-01-01 10:00"};
    for (int control = 1054; control <= 1065; ++control) {
        QLineEdit* edit = dialog.box(control);
        // Asserted, not just expected, since the lines below dereference the pointer.
        ASSERT_NE(edit, nullptr) << control;
        EXPECT_EQ(edit->text().toStdString(), expected[control - 1054]) << control;
        EXPECT_TRUE(edit->isReadOnly()) << control;
        EXPECT_TRUE(edit->hasFrame()) << control;
        EXPECT_EQ(edit->objectName(), QString::number(control));
        EXPECT_EQ(edit->accessibleName(), QString::number(control));
    }
    EXPECT_EQ(dialog.box(1053), nullptr);
    EXPECT_EQ(dialog.box(1066), nullptr);

    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("DateRecord"));
    EXPECT_EQ(dialog.size(), QSize(382, 347));
    // Equal minimum and maximum sizes mean the user cannot resize the dialog.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(dialog.font().family(), QStringLiteral("Verdana"));
    EXPECT_EQ(dialog.font().pixelSize(), 12);

    // 29,25 53x12 and 99,165 71x12 dialog units.
    EXPECT_EQ(dialog.box(1054)->geometry(), QRect(58, 44, 106, 21));
    // A horizontal unit is 2 pixels and a vertical one 1.75, rounded: 99 gives 198, 165 gives
    // 288.75 and so 289, 71 gives 142, 12 gives 21.
    EXPECT_EQ(dialog.box(1065)->geometry(), QRect(198, 289, 142, 21));

    QStringList groupTitles;
    for (const QGroupBox* group : dialog.findChildren<QGroupBox*>()) {
        groupTitles << group->title();
    }
    EXPECT_EQ(groupTitles,
              (QStringList{QStringLiteral("First 5 Using"), QStringLiteral("Last 5 Using"),
                           QStringLiteral("Max Charge Interval")}));
    QStringList labels;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        labels << label->text();
    }
    // Sorted so that the order in which the labels were created does not matter; the group titles
    // above are compared in the order found.
    labels.sort();
    EXPECT_EQ(labels, (QStringList{QStringLiteral("From"), QStringLiteral("To")}));

    EXPECT_EQ(dialog.focusWidget(), dialog.box(1054));
}

TEST_F(DateRecordDlgTest, EscapeAndEnterCloseIt) {
    const bms::CBatteryData record = SampleRecord();
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        // A fresh dialog for each key, as the previous key has closed the last one.
        CBMSDateRecordDlg dialog(record, k2020UtcMidnight, nullptr);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        ASSERT_TRUE(dialog.isVisible());
        // The key goes to a read-only box, not to the dialog itself, so this also checks that the
        // box lets it through to the dialog.
        QTest::keyClick(dialog.box(1059), key);
        EXPECT_FALSE(dialog.isVisible()) << key;
        // Closing changes nothing: the texts stay what they were.
        EXPECT_EQ(dialog.box(1059)->text().toStdString(), "2016-07-01");
    }
}

}  // namespace
