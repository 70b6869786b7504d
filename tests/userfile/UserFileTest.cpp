/*
 * Checks reading and writing of user-named files against a real file system. Each test works in
 * its own temporary folder, which the fixture makes before the test body and removes after it.
 * Cases are set up with plain system calls, then the reader or writer is run and its outcome is
 * compared with what is on disk. Besides contents, the tests compare the folder's list of names,
 * so a leftover or missing file fails them too. The disk-full case runs in a child process that
 * reports through its exit status.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "userfile/UserFileRead.h"
#include "userfile/UserFileWrite.h"

namespace bms::userfile {
namespace {

namespace fs = std::filesystem;

class UserFileTest : public ::testing::Test {
protected:
    // When the assertion fails, the test body is skipped but TearDown still runs. dir_ is then
    // still empty, so nothing gets removed.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "bms-userfile-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and
        // pattern holds the real folder name only after the call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload reports failure without throwing, so a cleanup problem does not
        // fail a test.
        fs::remove_all(dir_, ignored);
    }

    std::string Make(const std::string& name, const std::string& bytes) {
        const fs::path path = dir_ / name;
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // bytes are on disk before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    static std::string Contents(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        // A file that cannot be opened also gives an empty string, so comparing with "" would not
        // prove that it exists.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Everything in the folder, so that a temporary file left behind shows.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        // directory_iterator gives no fixed order; sorting lets two listings be compared directly.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

TEST_F(UserFileTest, ReadsOnlyRegularFilesWithinTheirCaps) {
    const std::string fifo = (dir_ / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir_ / "folder");
    const std::string sparse = (dir_ / "sparse").string();
    {
        // 2 GB that take no room: refused by its size, never read.
        const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 2LL * 1024 * 1024 * 1024), 0);
        ::close(fd);
    }
    // The link dangles at this point. Its target comes into being when the first entry of the
    // table below calls Make("exact").
    fs::create_symlink(dir_ / "exact", dir_ / "link-to-exact");
    struct Case {
        const char* what;
        std::string path;
        ReadLimits limits;
        bool ok;
        std::string bytesOrError;  // the bytes when ok, else the error
    };
    const std::vector<Case> cases = {
        {"exactly the cap", Make("exact", "12345"), {5, 0}, true, "12345"},
        {"one byte over", Make("over", "123456"), {5, 0}, false, "larger than 5 bytes"},
        {"empty", Make("empty", ""), {5, 0}, true, ""},
        {"a link to a regular file is read",
         (dir_ / "link-to-exact").string(),
         {5, 0},
         true,
         "12345"},
        {"a folder", (dir_ / "folder").string(), {5, 0}, false, "is a folder, not a file"},
        {"a FIFO, without waiting for a writer", fifo, {5, 0}, false, "is a FIFO, not a file"},
        {"a character device", "/dev/zero", {5, 0}, false, "is a device, not a file"},
        {"a sparse giant", sparse, {1024, 0}, false, "larger than 1024 bytes"},
        {"missing", (dir_ / "missing").string(), {5, 0}, false, "No such file or directory"},
        {"no name", "", {5, 0}, false, "no file name was given"},
        // A file in /proc says it is 0 bytes long: the cap holds on what is read.
        {"a file that lies about its size",
         "/proc/self/maps",
         {16, 0},
         false,
         "larger than 16 bytes"},
        {"lines within the line cap",
         Make("lines", "abc\r\nabcd\nab\rx"),
         {64, 4},
         true,
         "abc\r\nabcd\nab\rx"},
        {"a line over the line cap",
         Make("long", "abc\nabcdef\n"),
         {64, 4},
         false,
         "line 2 is longer than 4 bytes"},
        {"CR alone ends a line",
         Make("cr", "a\rb\rabcdef"),
         {64, 4},
         false,
         "line 3 is longer than 4 bytes"},
    };
    for (const Case& c : cases) {
        const ReadOutcome read = ReadUserFile(c.path, c.limits);
        EXPECT_EQ(read.ok, c.ok) << c.what << ": " << read.error;
        EXPECT_EQ(c.ok ? read.bytes : read.error, c.bytesOrError) << c.what;
    }
}

TEST_F(UserFileTest, AReadErrorIsReturnedNotThrown) {
    // A regular file whose read fails: /proc/self/mem at offset 0, where nothing is mapped.
    const ReadOutcome read = ReadUserFile("/proc/self/mem", {1024, 0});
    EXPECT_FALSE(read.ok);
    EXPECT_FALSE(read.error.empty());
}

TEST_F(UserFileTest, WritesARegularFileWholeAndKeepsItsPermissions) {
    const std::string path = Make("report.pdf", "old");
    // 0640 differs from both the 0600 of a typical temporary file and the 0644 a common umask
    // gives, so a mode that was not carried over shows.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    const WriteOutcome written = WriteUserFile(path, "new contents");
    ASSERT_TRUE(written.ok) << written.error;
    EXPECT_FALSE(written.replacedLink);
    EXPECT_EQ(Contents(path), "new contents");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Names(), std::vector<std::string>{"report.pdf"});

    const WriteOutcome fresh = WriteUserFile((dir_ / "new.csv").string(), "a,b\n");
    ASSERT_TRUE(fresh.ok) << fresh.error;
    EXPECT_EQ(Contents(dir_ / "new.csv"), "a,b\n");
}

TEST_F(UserFileTest, ASymbolicLinkIsReplacedAndItsTargetLeftAlone) {
    const std::string target = Make("victim", "keep me");
    const fs::path link = dir_ / "report.pdf";
    fs::create_symlink(target, link);
    const WriteOutcome written = WriteUserFile(link.string(), "%PDF");
    ASSERT_TRUE(written.ok) << written.error;
    EXPECT_TRUE(written.replacedLink);
    // is_symlink looks at the name itself without following it, so this shows that the link is
    // gone.
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(Contents(link), "%PDF");
    EXPECT_EQ(Contents(target), "keep me");
    EXPECT_NE(ReplacedLinkNote(link.string()).find("was a symbolic link"), std::string::npos);

    // A dangling link is replaced too, and nothing is made where it pointed.
    const fs::path dangling = dir_ / "dangling";
    fs::create_symlink(dir_ / "nowhere", dangling);
    const WriteOutcome again = WriteUserFile(dangling.string(), "x");
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_TRUE(again.replacedLink);
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

TEST_F(UserFileTest, WhatIsNoRegularFileIsRefusedBeforeAnythingIsWritten) {
    const std::string fifo = (dir_ / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir_ / "folder");
    struct Case {
        const char* what;
        std::string path;
        std::string error;
    };
    std::vector<Case> cases = {
        {"a FIFO", fifo, "is a FIFO, not a file"},
        {"a folder", (dir_ / "folder").string(), "is a folder, not a file"},
        {"a folder named with a slash", (dir_ / "folder").string() + "/",
         "is a folder, not a file"},
        {"a missing folder", (dir_ / "missing" / "x.pdf").string(), "No such file or directory"},
        {"no name", "", "no file name was given"},
    };
    // A device node of our own, never the system's: as root a mistake would replace it.
    const std::string device = (dir_ / "null").string();
    // mknod usually needs privileges. Where it fails, the device case is left out and the others
    // still run.
    if (mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
        cases.push_back({"a character device", device, "is a device, not a file"});
    }
    // Taken after all the special files exist, so that any difference later comes from the writes.
    const std::vector<std::string> before = Names();
    for (const Case& c : cases) {
        const WriteOutcome written = WriteUserFile(c.path, "bytes");
        EXPECT_FALSE(written.ok) << c.what;
        EXPECT_TRUE(written.notCreated) << c.what;
        EXPECT_EQ(written.error, c.error) << c.what;
    }
    EXPECT_EQ(Names(), before);
    // The list of names would look the same if a regular file had taken the FIFO's place, so its
    // type is checked as well.
    EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(UserFileTest, AFileWrittenInPartsAppearsOnlyWhenCommitted) {
    const std::string path = Make("export.csv", "old");
    {
        // The inner scope matters: the destructor at its end is what drops the uncommitted file.
        NewUserFile file;
        ASSERT_TRUE(file.Open(path).ok);
        ASSERT_TRUE(file.Append("half"));
        EXPECT_EQ(Contents(path), "old");
        EXPECT_EQ(Names().size(), 2u);  // the temporary file beside it
    }
    // Dropped: the old file stands and the temporary file is gone.
    EXPECT_EQ(Contents(path), "old");
    EXPECT_EQ(Names(), std::vector<std::string>{"export.csv"});

    NewUserFile file;
    ASSERT_TRUE(file.Open(path).ok);
    ASSERT_TRUE(file.Append("a,"));
    ASSERT_TRUE(file.Append("b\n"));
    const WriteOutcome committed = file.Commit();
    ASSERT_TRUE(committed.ok) << committed.error;
    EXPECT_EQ(Contents(path), "a,b\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"export.csv"});
}

TEST_F(UserFileTest, AFullDiskLeavesTheOldFile) {
    // A file size limit gives the short write a full disk gives; in a child, so that the
    // limit stays there.
    const std::string path = Make("log.txt", "old");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // Assertion failures recorded in the child would not reach the parent, so the child reports by
    // exit status alone.
    if (child == 0) {
        // By default this signal ends the process; ignored, it lets the write return an error
        // instead.
        signal(SIGXFSZ, SIG_IGN);
        ::rlimit limit{4, 4};
        // Of the 22 bytes written below, only the first 4 fit.
        setrlimit(RLIMIT_FSIZE, &limit);
        const WriteOutcome written = WriteUserFile(path, "longer than four bytes");
        // Exit status 0 means the write failed with notCreated false, unlike the refusals above,
        // where it is true. _exit keeps the child from returning into the test runner, whose
        // TearDown would delete the folder the parent still checks.
        _exit(!written.ok && !written.notCreated ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WEXITSTATUS has meaning only after a normal exit, so a child killed by a signal must fail
    // here first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Contents(path), "old");
    EXPECT_EQ(Names(), std::vector<std::string>{"log.txt"});
}

}  // namespace
}  // namespace bms::userfile
