/*
 * Saves logs to a real folder and checks both the outcome and what is left on disk. Each test gets
 * its own temporary folder, which TearDown removes, and SaveDataLog turns a chosen name and a
 * record into a result, a final path and an error text. Contents are compared with the stored
 * logs, and Entries lists the folder to show that nothing else was created. The failure tests also
 * check that earlier files stay as they were.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LogRecords.h"
#include "data/BatteryData.h"
#include "log/LogWriter.h"

namespace bms {
namespace {

namespace fs = std::filesystem;

class LogWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::UseChinaStandardTime();
        std::string pattern = (fs::temp_directory_path() / "bms-logwriter-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so pattern holds the real folder name
        // afterwards. A failure here is fatal and the test body does not run.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // With an error code the removal reports a failure without throwing.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

    // Names in the folder, to show that no temporary file is left beside the log.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        // The order of a directory iteration is unspecified, so the names are sorted to make
        // comparisons stable.
        std::sort(names.begin(), names.end());
        return names;
    }

    static void WriteBytes(const std::string& path, const std::string& bytes) {
        // The stream closes when the function returns, so the bytes are in the file before the
        // code under test looks at it.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    fs::path dir_;
};

TEST_F(LogWriterTest, SavesTheLogUnderTheChosenNameWithTxtAdded) {
    const SaveOutcome outcome =
        SaveDataLog(PathOf("TV15A1903150042"), test::ExtendedRecord(), test::kSaveTime);
    // Fatal, because the checks below read the file that a successful save leaves.
    ASSERT_EQ(outcome.result, SaveResult::Saved) << outcome.error;
    EXPECT_EQ(outcome.path, PathOf("TV15A1903150042.txt"));
    EXPECT_TRUE(outcome.error.empty());
    EXPECT_EQ(test::ReadBytes(outcome.path), test::ExpectedFile("log-extended.txt"));
    EXPECT_EQ(Entries(), std::vector<std::string>{"TV15A1903150042.txt"});
}

TEST_F(LogWriterTest, UpperCaseExtensionIsKept) {
    const SaveOutcome outcome =
        SaveDataLog(PathOf("report.Txt"), test::BasicRecord(), test::kSaveTime);
    ASSERT_EQ(outcome.result, SaveResult::Saved) << outcome.error;
    EXPECT_EQ(outcome.path, PathOf("report.Txt"));
    EXPECT_EQ(test::ReadBytes(outcome.path), test::ExpectedFile("log-basic.txt"));
}

TEST_F(LogWriterTest, ExistingFileIsReplacedWholeAndKeepsItsPermissions) {
    const std::string path = PathOf("old.txt");
    // The old content is long so that a tail of it left behind the new text would break the
    // comparison.
    WriteBytes(path, std::string(10000, 'x'));
    // An unusual mode that a newly created file would hardly get by default, so finding it later
    // means it was carried over.
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);

    const SaveOutcome outcome = SaveDataLog(path, test::BasicRecord(), test::kSaveTime);
    ASSERT_EQ(outcome.result, SaveResult::Saved) << outcome.error;
    EXPECT_EQ(test::ReadBytes(path), test::ExpectedFile("log-basic.txt"));

    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask removes the file type bits and leaves the permissions with the set-id and sticky
    // bits.
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(Entries(), std::vector<std::string>{"old.txt"});
}

TEST_F(LogWriterTest, UnencodableTextWritesNothingAndKeepsTheOldFile) {
    const std::string path = PathOf("old.txt");
    const std::string old = "the previous log\r\n";
    WriteBytes(path, old);
    CBatteryData record = test::ExtendedRecord();
    // 0xFF has no form in code page 936, so the save fails at encoding, before either target may
    // be touched.
    record.m_deviceName = "Tavrin1.5V\xFF";

    // One target exists and the other does not: the first must keep its content and the second
    // must not appear.
    for (const std::string& target : {path, PathOf("new.txt")}) {
        const SaveOutcome outcome = SaveDataLog(target, record, test::kSaveTime);
        EXPECT_EQ(outcome.result, SaveResult::WriteFailed);
        EXPECT_EQ(outcome.error,
                  "The log cannot be saved: the character U+00FF cannot be written in code "
                  "page 936.");
    }
    EXPECT_EQ(test::ReadBytes(path), old);
    EXPECT_EQ(Entries(), std::vector<std::string>{"old.txt"});
}

TEST_F(LogWriterTest, TargetsThatCannotBeOpenedFailWithoutWriting) {
    fs::create_directory(dir_ / "folder.txt");
    // The file inside would be lost if the save cleared or replaced the folder to make room for
    // the log.
    WriteBytes(PathOf("folder.txt/inside"), "kept");
    const std::string cases[] = {
        PathOf("folder.txt"),       // a folder where the file should be
        PathOf("missing/log.txt"),  // a parent folder that does not exist
    };
    for (const std::string& target : cases) {
        const SaveOutcome outcome = SaveDataLog(target, test::BasicRecord(), test::kSaveTime);
        // A target that cannot be opened has its own result, distinct from the WriteFailed given
        // for text that cannot be encoded.
        EXPECT_EQ(outcome.result, SaveResult::OpenFailed) << target;
        EXPECT_FALSE(outcome.error.empty());
    }
    EXPECT_TRUE(fs::is_directory(dir_ / "folder.txt"));
    EXPECT_EQ(test::ReadBytes(PathOf("folder.txt/inside")), "kept");
    EXPECT_EQ(Entries(), std::vector<std::string>{"folder.txt"});
}

TEST_F(LogWriterTest, NonAsciiPathSaves) {
    // "日志-é" in UTF-8.
    const std::string chosen = PathOf("\xE6\x97\xA5\xE5\xBF\x97-\xC3\xA9");
    // The extension is appended to the UTF-8 bytes, and the same bytes must come back as the file
    // name in the folder listing.
    const SaveOutcome outcome = SaveDataLog(chosen, test::BasicRecord(), test::kSaveTime);
    ASSERT_EQ(outcome.result, SaveResult::Saved) << outcome.error;
    EXPECT_EQ(outcome.path, chosen + ".txt");
    EXPECT_EQ(test::ReadBytes(chosen + ".txt"), test::ExpectedFile("log-basic.txt"));
    EXPECT_EQ(Entries(), std::vector<std::string>{"\xE6\x97\xA5\xE5\xBF\x97-\xC3\xA9.txt"});
}

}  // namespace
}  // namespace bms
