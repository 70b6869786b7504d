// The service report module as its callers load it: hand-built content drawn, then read back
// with poppler's tools (text, page size, fonts) and zbar (the barcode).

#include <gtest/gtest.h>

#include <QLocale>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ReportTestSupport.h"
#include "ZbarDecode.h"
#include "report/ReportModule.h"
#include "service/ReportContent.h"

namespace bms {
namespace {

namespace fs = std::filesystem;
using reporttest::HavePoppler;
using reporttest::PdfInfo;
using reporttest::PdfText;
using reporttest::Quoted;
using reporttest::RunTool;
using reporttest::Squeezed;

// In UTC this is 09:33:20, so with the one-hour offset set in SampleContent the report prints
// 10:33. The times in the expected texts derive from this value; change it and they have to change
// too.
constexpr std::int64_t kIssued = 1797500000;  // 2026-12-17

// A pack with a weak fourth cell, a capacity test and a lamp seen; every figure is one the
// tests look for.
service::ReportContent SampleContent() {
    // The figures are set by hand, not computed from readings, so they agree with each other only
    // as far as they are typed that way. Changing one here usually means changing an expected
    // string in a test below.
    service::ReportContent c;
    c.workshop.name = "Volt & Amp Battery Service";
    c.workshop.address = {"12 Harbour Road", "4021 Sandvik"};
    c.workshop.phone = "+47 555 0100";
    c.workshop.email = "service@example.com";
    c.issuedAt = kIssued;
    // In seconds east of UTC: 3600 prints as "UTC+01:00" and moves the printed times one hour on
    // from the UTC values.
    c.utcOffset = 3600;
    c.notes = "Customer reports a short range.\nCell 4 replaced with a matched cell.";

    service::PackReview& p = c.pack;
    p.serialNumber = "PK2611-0042";
    history::Reading r;
    r.time = kIssued - 3600;
    r.serialNumber = p.serialNumber;
    // Markup on purpose: a report that passed this through as rich text would print a bold x and
    // lose the tags.
    r.deviceName = "<b>x</b>";
    r.batteryCode = "Caf\xe9 10S";  // Latin-1, as the board sends it
    r.boardDate = "2024-3-15";
    r.cycleCount = 187;
    r.stateOfHealth = 96;
    r.fullChargeCapacity = 9650;
    p.latest = r;
    p.description = history::PackDescription{p.serialNumber, history::Chemistry::Nmc, 10000};

    diagnosis::Diagnosis& d = p.diagnosis;
    d.serialNumber = p.serialNumber;
    d.chemistry = diagnosis::Chemistry::Nmc;
    d.ratedCapacity = 10000;
    d.ratedCapacitySource = diagnosis::RatedSource::Set;
    d.readings = 5400;
    d.from = kIssued - 6 * 3600;
    d.to = kIssued - 3600;
    d.sessions = 2;
    d.acceptedSteps = 31;
    // Cells are numbered from 1 in the figures and findings but indexed from 0 in the array, so
    // cell 4 is cells[3]. The small slopes give neighbouring cells different figures: cell 1 gets
    // 40.0 and cell 10 gets 40.9.
    for (int i = 0; i < diagnosis::kCells; ++i) {
        diagnosis::CellFigures& cell = d.cells[static_cast<std::size_t>(i)];
        cell.cell = i + 1;
        cell.relativeResistance = 1.0 + 0.01 * i;
        cell.resistance = 40.0 + 0.1 * i;
        cell.steps = 31;
        cell.restDeviation = i - 4;
        cell.relativeCapacity = 1.0;
        cell.leak = 0.2;
    }
    // Set after the loop, which would otherwise overwrite it with 1.03. The per-cell table is
    // expected to show this cell as "1.87 74.3 31": relative resistance, resistance, steps.
    d.cells[3].relativeResistance = 1.87;
    d.cells[3].resistance = 74.3;
    diagnosis::CapacityTest test;
    test.start = kIssued - 5 * 3600;
    test.end = kIssued - 3600;
    test.capacity = 7124;
    test.uncertainty = 86;
    test.complete = true;
    test.limitingCell = 4;
    test.limitingRelativeCapacity = 0.91;
    test.boardFullChargeCapacity = 9650;
    d.capacityTests.push_back(test);
    // The test's capacity over the rated capacity: 7124 of 10000 mAh is 71.24 %, which the report
    // prints as "71.2 %".
    d.measuredStateOfHealth = 71.24;
    d.verdict = diagnosis::Verdict::Depreciated;
    d.verdictReason = "measured state of health 71 %; lowered by a high-resistance fault";
    d.stateOfHealthProvisional = true;
    d.recommendation = diagnosis::Recommendation::Repair;
    d.recommendationReason = "replace cell group 4: expected 93 %, 9300 mAh";
    // cell is the number counted from 1. Severity and kind together give the mark in the cell
    // table, such as "high: high-resistance" for cell 4 and "watch: imbalance" for cell 7.
    const auto finding = [](diagnosis::FindingKind kind, int cell, diagnosis::Severity severity,
                            const char* rule, const char* action) {
        diagnosis::Finding f;
        f.kind = kind;
        f.cell = cell;
        f.severity = severity;
        f.rule = rule;
        f.action = action;
        return f;
    };
    d.findings.push_back(finding(diagnosis::FindingKind::HighResistance, 4,
                                 diagnosis::Severity::High,
                                 "cell 4 at 1.87 times the median cell's resistance (limit 1.50)",
                                 "Replace cell 4 with a matched cell."));
    d.findings.push_back(finding(diagnosis::FindingKind::Imbalance, 7, diagnosis::Severity::Watch,
                                 "cell 7 rests 12 mV below the median cell (limit 10 mV)",
                                 "Balance the pack and check again."));

    p.figures.readings = d.readings;
    p.figures.from = d.from;
    p.figures.to = d.to;
    // Temperatures are in tenths of a degree and currents in mA: 214 prints as 21.4 °C and 10500
    // as 10.50 A.
    p.figures.lowestTemperatureTenths = 214;
    p.figures.highestTemperatureTenths = 318;
    p.figures.highestDischargeMa = 10500;
    p.figures.highestChargeMa = 4000;
    p.figures.lampsSeen[7] = 3;  // Under Voltage
    // from and to are optional values, so they must have been set above before they are
    // dereferenced here.
    p.visits.push_back({*d.from, *d.to, d.readings});

    service::CellChart& chart = c.chart;
    chart.title = "Capacity test 2026-12-17 06:33";
    chart.from = test.start;
    chart.to = test.end;
    // Both ends are included: four hours at one-minute steps give 241 samples, with fraction
    // running from 0 to 1.
    for (std::int64_t t = chart.from; t <= chart.to; t += 60) {
        chart.times.push_back(t);
        const auto fraction =
            static_cast<double>(t - chart.from) / static_cast<double>(chart.to - chart.from);
        for (std::size_t cell = 0; cell < chart.cells.size(); ++cell) {
            // Index 3 is cell 4, held 180 mV under the common curve so that its line stands apart;
            // the others are spread 10 mV apart. Cell 4 thus falls from 3970 to 3070 mV while cell
            // 1 falls from 4150 to 3250.
            const double sag = cell == 3 ? 180 : 10 * static_cast<double>(cell);
            chart.cells[cell].push_back(static_cast<std::int32_t>(4150 - 900 * fraction - sag));
        }
    }
    return c;
}

// The before and after of a repair: cell 4 high before, fine after.
void AddVisits(service::ReportContent& c) {
    // Expects content from SampleContent, since both visits start as copies of its diagnosis. The
    // before visit keeps that copy as it is, which gives it cell 4 at 1.87 and the depreciated
    // verdict.
    service::VisitReview before;
    // Thirty days earlier at the same time of day: with the sample's offset this prints as
    // 2026-11-17 10:33 to 12:33.
    before.visit = {kIssued - 30 * 86400, kIssued - 30 * 86400 + 7200, 900};
    before.diagnosis = c.pack.diagnosis;
    before.figures.highestCellDifference = 214;
    before.figures.medianCellDifference = 31;
    before.figures.lampsSeen[7] = 3;
    service::VisitReview after;
    after.visit = {kIssued - 6 * 3600, kIssued - 3600, 4500};
    after.diagnosis = c.pack.diagnosis;
    // Only cell 4 and the verdict are altered in the copy; the findings and the capacity test stay
    // as they were in the sample.
    after.diagnosis.cells[3].resistance = 40.6;
    after.diagnosis.cells[3].relativeResistance = 1.01;
    after.diagnosis.verdict = diagnosis::Verdict::Good;
    after.figures.highestCellDifference = 22;
    after.figures.medianCellDifference = 6;
    // Put in front because it is the older visit; the list already holds the one SampleContent
    // added, so it stays in order of time.
    c.pack.visits.insert(c.pack.visits.begin(), before.visit);
    c.pack.before = before;
    c.pack.after = after;
}

// Loads the report module and gives each test its own empty folder, so that tests can check
// exactly which files a write leaves behind.
class ServiceReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // A null function means the module could not be loaded, with the reason in error. The
        // assertion then ends SetUp, and the test body does not run.
        write_ = report::LoadReportModule(error);
        ASSERT_NE(write_, nullptr) << error;
        std::string pattern = (fs::temp_directory_path() / "bms-report-test-XXXXXX").string();
        // mkdtemp replaces the X's in place with a unique suffix and creates the folder, so it
        // needs a writable buffer and pattern holds the real name afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // German writes a decimal comma, while the tests look for "1.87" and "71.2 %". Figures
        // formatted by the default locale would therefore fail them.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }

    void TearDown() override {
        // The default locale belongs to the whole process, and the page size test changes it
        // again, so it is put back for whatever runs next.
        QLocale::setDefault(QLocale::c());
        std::error_code ignored;
        // When SetUp stopped early dir_ is still empty and there is nothing to remove. The
        // error_code overload keeps a failed removal from throwing out of TearDown.
        fs::remove_all(dir_, ignored);
    }

    // Writes content to name in the test's folder and returns its path; fails the test when
    // the module says no.
    fs::path Write(const service::ReportContent& content, const std::string& name) {
        const fs::path path = dir_ / name;
        std::string error;
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot
        // be used in a function that returns one. After a failure the caller still gets the path
        // and goes on.
        EXPECT_TRUE(write_(&content, path.c_str(), &error)) << error;
        EXPECT_TRUE(fs::is_regular_file(path));
        return path;
    }

    // Directory order is unspecified and the names are not sorted. That is enough for comparing
    // with a list of one name; a longer list would need sorting first.
    std::vector<std::string> Entries(const fs::path& dir) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // Set by SetUp. It takes the content and the path by pointer, returns false on failure and
    // puts the message in the string passed last.
    report::WriteReportFunction write_ = nullptr;
    fs::path dir_;
};

TEST_F(ServiceReportTest, TextHoldsIdentityCellsVerdictAndBoardTextsVerbatim) {
    // HavePoppler asks for all five tools at once, so one missing tool skips the test even where
    // it would not be used.
    if (!HavePoppler()) {
        GTEST_SKIP() << "pdftotext and pdfinfo (poppler-utils) are not installed";
    }
    const fs::path pdf = Write(SampleContent(), "report.pdf");
    const std::string text = Squeezed(PdfText(pdf));
    // Each string is looked for on its own, so their order on the page is not checked. The degree
    // sign's escape is closed before the C because C is a hex digit and would be read as part of
    // the escape.
    for (const char* expected :
         {// The workshop and the issue time in the report's own offset.
          "Volt & Amp Battery Service", "4021 Sandvik", "Issued 2026-12-17 10:33 (UTC+01:00)",
          // Identity; the device name's markup characters are printed, not obeyed, and the
          // Latin-1 battery code is read as Latin-1.
          "PK2611-0042", "<b>x</b>", "Caf\xc3\xa9 10S", "2024-3-15", "187", "NMC (as set)",
          "10000 mAh (as set)",
          // Test conditions and capacity.
          "21.4 \xc2\xb0"
          "C to 31.8 \xc2\xb0"
          "C",
          "up to 10.50 A", "7124 \xc2\xb1 86", "71.2 %", "cell 4 at 0.91",
          // The per-cell table: the weak cell's figures and its mark in words.
          "1.87 74.3 31", "high: high-resistance", "watch: imbalance",
          // Lamps, findings and their rules, the verdict, the notes.
          "Under Voltage (3 readings)", "limit 1.50", "Replace cell 4 with a matched cell.",
          "Verdict: depreciated", "Cell 4 replaced with a matched cell.",
          // The recommendation with its expected result, what lowered the verdict, and the
          // state of health's baseline.
          "repair: replace cell group 4: expected 93 %, 9300 mAh",
          "lowered by a high-resistance fault", "provisional: relative to the board's learnt",
          // The chart's axes and legend.
          "Cell voltage (mV)", "Cell 10", "Capacity test 2026-12-17 06:33"}) {
        // EXPECT lets the loop go on, so that one run names all the texts that are missing.
        EXPECT_NE(text.find(expected), std::string::npos) << "missing: " << expected;
    }
    // A cell without a finding says so, and no before/after without two visits.
    EXPECT_NE(text.find(" ok"), std::string::npos);
    // SampleContent sets neither before nor after; AddVisits does that.
    EXPECT_EQ(text.find("Before and after"), std::string::npos);
    // The markup was not taken as markup: no bold x alone on the line of the device name.
    EXPECT_EQ(text.find("Device name x"), std::string::npos);
}

TEST_F(ServiceReportTest, TwoVisitsAreComparedSideBySide) {
    if (!HavePoppler()) {
        GTEST_SKIP() << "pdftotext and pdfinfo (poppler-utils) are not installed";
    }
    service::ReportContent content = SampleContent();
    AddVisits(content);
    // Squeezing brings the cells of a table row to one space apart, which is what lets
    // "depreciated good" match the two verdict columns, before on the left.
    const std::string text = Squeezed(PdfText(Write(content, "visits.pdf")));
    for (const char* expected :
         {"Before and after", "Before After", "2026-11-17 10:33 to 2026-11-17 12:33",
          "2026-12-17 04:33 to 2026-12-17 09:33",
          "Cell 4 resistance (relative) 74.3 m\xce\xa9 (1.87) 40.6 m\xce\xa9 (1.01)",
          "up to 214 mV, median 31 mV", "up to 22 mV, median 6 mV", "depreciated good"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << "missing: " << expected;
    }
}

TEST_F(ServiceReportTest, ChartOverVisitsWeeksApartLeavesTheGapOut) {
    if (!HavePoppler()) {
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    }
    // Two hours of readings a minute apart, thirty days before the issue and on its day.
    service::ReportContent content = SampleContent();
    service::CellChart& chart = content.chart;
    // Drops the samples from SampleContent; without this the new ones would be appended to the
    // capacity test's 241.
    chart = service::CellChart{};
    chart.title = "Readings 2026-11-17 to 2026-12-17";
    // Three hours before the issue is 07:33 local time on both days, so each run of readings lasts
    // until 09:33 and has 08:00 inside it. The checks below look for that tick.
    for (const std::int64_t start : {kIssued - 30 * 86400 - 3 * 3600, kIssued - 3 * 3600}) {
        for (std::int64_t t = start; t <= start + 7200; t += 60) {
            chart.times.push_back(t);
            // Every cell gets one value for each time, keeping the series as long as times.
            for (auto& cell : chart.cells) {
                cell.push_back(3700);
            }
        }
    }
    // The range spans 722 hours, of which each run covers two. Drawn to scale, a run would take
    // under 0.3 % of the axis, too little for ticks of its own.
    chart.from = chart.times.front();
    chart.to = chart.times.back();
    const std::string text = Squeezed(PdfText(Write(content, "gap.pdf")));
    EXPECT_NE(text.find("the gaps between readings are left out"), std::string::npos);
    // Each visit keeps room for its own hours on the axis (the local clock is UTC+1).
    EXPECT_NE(text.find("11-17 08:00"), std::string::npos) << text;
    EXPECT_NE(text.find("12-17 08:00"), std::string::npos) << text;
}

TEST_F(ServiceReportTest, PageSizeFollowsTheLocaleAndFontsAreEmbedded) {
    if (!HavePoppler()) {
        GTEST_SKIP() << "pdfinfo and pdffonts (poppler-utils) are not installed";
    }
    // The two English locales differ only in country and expect different sizes, so the country
    // has to decide the paper and not the language.
    const struct {
        QLocale locale;
        const char* size;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "612 x 792 pts (letter)"},
        {QLocale(QLocale::German, QLocale::Germany), "595 x 842 pts (A4)"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "595 x 842 pts (A4)"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Must come before Write: the size is expected to follow the default locale in force when
        // the report is written, not the one when the module was loaded.
        QLocale::setDefault(c.locale);
        // A number per case keeps the files apart; size0.pdf, the letter one, is used again for
        // the fonts below.
        const fs::path pdf = Write(SampleContent(), "size" + std::to_string(n++) + ".pdf");
        const std::string info = PdfInfo(pdf);
        EXPECT_NE(info.find(c.size), std::string::npos) << c.locale.name().toStdString() << info;
    }
    // Every font the text uses travels in the file: pdffonts' "emb" column says yes on each
    // line under its two header lines.
    std::istringstream fonts(RunTool("pdffonts " + Quoted(dir_ / "size0.pdf")).out);
    std::string header;
    std::string rule;
    ASSERT_TRUE(std::getline(fonts, header) && std::getline(fonts, rule));
    // The column is found from the header instead of a fixed offset. emb is the position of the
    // space before the title, so the value starts at emb + 1 and is three characters wide.
    const std::size_t emb = header.find(" emb ");
    ASSERT_NE(emb, std::string::npos) << header;
    int count = 0;
    for (std::string line; std::getline(fonts, line); ++count) {
        // Checked first, since substr throws when its start lies beyond the end of a short line.
        ASSERT_GT(line.size(), emb + 4) << line;
        EXPECT_EQ(line.substr(emb + 1, 3), "yes") << "not embedded: " << line;
    }
    // Without this an empty font list would pass, as the loop would have checked nothing.
    EXPECT_GE(count, 1);
}

// Reads back a binary PGM (P5) as pdftoppm -gray writes it.
bool ReadPgm(const fs::path& path, std::vector<std::uint8_t>& grey, int& width, int& height) {
    // Returns false when the file is missing, is of another format or is cut short; the output
    // arguments may have been changed by then.
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maximum = 0;
    in >> magic >> width >> height >> maximum;
    // Takes just the one whitespace byte that ends the header. Skipping whitespace in general
    // could swallow first pixels whose grey value happens to be that of a space or newline.
    in.get();
    // A maximum of 255 means one byte per pixel, which the size below relies on. The stream's
    // state covers a file that did not open or a header that did not parse.
    if (!in || magic != "P5" || maximum != 255 || width <= 0 || height <= 0) {
        return false;
    }
    // Both factors are widened before multiplying so that the product is not formed in int.
    grey.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    in.read(reinterpret_cast<char*>(grey.data()), static_cast<std::streamsize>(grey.size()));
    // Fewer bytes than width times height means the picture is truncated.
    return static_cast<std::size_t>(in.gcount()) == grey.size();
}

TEST_F(ServiceReportTest, BarcodeReadsBackAsTheSerialNumber) {
    if (!HavePoppler()) {
        GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed";
    }
    // The second serial has characters that are markup elsewhere, and they must reach the bars
    // unchanged. Both rounds use the same file names.
    for (const std::string serial : {"PK2611-0042", "<b>x</b>"}) {
        service::ReportContent content = SampleContent();
        // Only the pack's own serial number changes; the reading and the diagnosis keep the old
        // one, so this is the field the barcode must come from.
        content.pack.serialNumber = serial;
        const fs::path pdf = Write(content, "barcode.pdf");
        const fs::path image = dir_ / "page1";
        // -singlefile leaves the page number out of the name, giving page1.pgm. This is an ASSERT
        // because, after a failure in the second round, the first round's image would still be
        // there to be read.
        ASSERT_EQ(RunTool("pdftoppm -gray -r 200 -f 1 -l 1 -singlefile " + Quoted(pdf) + " " +
                          Quoted(image))
                      .status,
                  0);
        std::vector<std::uint8_t> grey;
        int width = 0;
        int height = 0;
        ASSERT_TRUE(ReadPgm(dir_ / "page1.pgm", grey, width, height));
        EXPECT_EQ(testsupport::DecodeCode128(grey, width, height), serial);
    }
}

TEST_F(ServiceReportTest, SerialOutsideCodeSetBIsPrintedWithoutBarcode) {
    if (!HavePoppler()) {
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    }
    service::ReportContent content = SampleContent();
    // Code set B covers ASCII 32 to 127, and this byte is 233. The report must still be written,
    // with the serial as text and a remark in place of the bars.
    content.pack.serialNumber = "PK\xe9-1";  // Latin-1 e-acute: not in code set B
    const std::string text = Squeezed(PdfText(Write(content, "latin1.pdf")));
    EXPECT_NE(text.find("PK\xc3\xa9-1"), std::string::npos) << text;
    EXPECT_NE(text.find("No barcode"), std::string::npos);
}

TEST_F(ServiceReportTest, LongNotesRunOntoFurtherPagesWhole) {
    if (!HavePoppler()) {
        GTEST_SKIP() << "pdftotext and pdfinfo (poppler-utils) are not installed";
    }
    service::ReportContent content = SampleContent();
    AddVisits(content);
    // The sample's own notes go, leaving exactly the numbered lines.
    content.notes.clear();
    for (int line = 1; line <= 120; ++line) {
        content.notes += "Note line " + std::to_string(line) + " of the technician.\n";
    }
    const fs::path pdf = Write(content, "long.pdf");
    // pdfinfo pads its values into a column; squeezed, the count follows "Pages: " directly.
    const std::string info = Squeezed(PdfInfo(pdf));
    const auto pages = info.find("Pages: ");
    ASSERT_NE(pages, std::string::npos) << info;
    // "Pages: " is seven characters long, so atoi starts at the first digit and stops at the
    // line's end.
    EXPECT_GE(std::atoi(info.c_str() + pages + 7), 3) << info;
    const std::string text = PdfText(pdf);
    for (int line = 1; line <= 120; ++line) {
        const std::string expected = "Note line " + std::to_string(line) + " of the technician.";
        EXPECT_NE(text.find(expected), std::string::npos) << "missing: " << expected;
    }
    EXPECT_NE(text.find("Page 3"), std::string::npos);
}

TEST_F(ServiceReportTest, LogoIsDrawnAndOneThatCannotBeReadIsLeftOut) {
    if (!HavePoppler()) {
        GTEST_SKIP() << "pdfimages (poppler-utils) is not installed";
    }
    service::ReportContent content = SampleContent();
    const fs::path notImage = dir_ / "logo.png";
    // The temporary stream is destroyed at the end of the statement, so the text is on disk before
    // the module opens the file.
    std::ofstream(notImage) << "not a picture";
    // Write expects success in all three cases: a logo that is corrupt or missing costs the
    // picture, not the report.
    const struct {
        fs::path logo;
        int images;
    } cases[] = {
        {fs::path(BMS_TEST_SOURCE_DIR) / "src/res/icon_136_24.png", 1},
        {notImage, 0},
        {dir_ / "missing.png", 0},
    };
    for (const auto& c : cases) {
        content.workshop.logoPath = c.logo.string();
        const fs::path pdf = Write(content, "logo.pdf");
        // pdfimages -list: a line per image, and one per transparency mask ("smask").
        std::istringstream list(RunTool("pdfimages -list " + Quoted(pdf)).out);
        int images = 0;
        for (std::string line; std::getline(list, line);) {
            // The two header lines are not counted: the first has "type" as its third word, and
            // the line of dashes has no third word, so type stays empty.
            std::istringstream fields(line);
            std::string page;
            std::string number;
            std::string type;
            fields >> page >> number >> type;
            // A logo with transparency lists an "image" and an "smask" line and so still counts as
            // one.
            images += type == "image" ? 1 : 0;
        }
        // The exact count also requires the rest of the report, chart and barcode included, to add
        // no images of its own.
        EXPECT_EQ(images, c.images) << c.logo;
    }
}

TEST_F(ServiceReportTest, UnwritablePathGivesMessageAndLeavesNothing) {
    fs::create_directory(dir_ / "folder");
    const service::ReportContent content = SampleContent();
    // CI runs as root, who may write anywhere: a folder that is not there and a path that is
    // a folder fail all the same.
    for (const fs::path& path : {dir_ / "missing" / "report.pdf", dir_ / "folder"}) {
        std::string error;
        // Calls the module directly, since Write would count the refusal as a failure.
        EXPECT_FALSE(write_(&content, path.c_str(), &error));
        EXPECT_NE(error.find(path.string()), std::string::npos) << error;
        EXPECT_NE(error.find("cannot be written"), std::string::npos) << error;
    }
    // A missing parent folder is not created on the way.
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
    EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
    // A temporary file for the second path could have been left beside "folder", so the parent is
    // checked as well.
    EXPECT_EQ(Entries(dir_), std::vector<std::string>{"folder"});
}

TEST_F(ServiceReportTest, ExistingReportIsReplacedWhole) {
    const fs::path path = dir_ / "report.pdf";
    std::ofstream(path) << "an older report";
    Write(SampleContent(), "report.pdf");
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // rfind with position 0 can match only at the very start, so this checks that the old text is
    // gone from the front of the file.
    EXPECT_EQ(bytes.rfind("%PDF-", 0), 0u);
    // A PDF carries this marker at its end, so finding it shows the writing got that far.
    EXPECT_NE(bytes.find("%%EOF"), std::string::npos);
    // No temporary or backup file may remain next to the replaced report.
    EXPECT_EQ(Entries(dir_), std::vector<std::string>{"report.pdf"});
}

}  // namespace
}  // namespace bms
