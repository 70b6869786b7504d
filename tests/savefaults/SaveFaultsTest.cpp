// Saving the data log where the file system says no: a full disk, a read-only folder, a
// read-only file, and a path with non-ASCII characters.
//
// Root writes through file permissions, so each save runs in a child process that, when the
// test runs as root, first becomes the unprivileged user nobody. The child only saves and
// reports the outcome through a pipe; everything else happens in the test process.

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "LogRecords.h"
#include "data/BatteryData.h"
#include "log/LogWriter.h"

namespace bms {
namespace {

namespace fs = std::filesystem;

struct ChildSave {
    std::string failure;  // why the child could not report an outcome; empty when it did
    SaveResult result = SaveResult::Saved;
    std::string error;
};

ChildSave Failed(const std::string& why) {
    ChildSave save;
    save.failure = why;
    return save;
}

struct Identity {
    uid_t uid = 0;
    gid_t gid = 0;
};

void WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// The child's whole life: drop to the given user, limit the file size, save, report, exit.
// Nothing here returns to the test framework.
[[noreturn]] void RunChild(int reportFd, const std::optional<Identity>& identity,
                           std::optional<rlim_t> fileSizeLimit, const std::string& path,
                           const CBatteryData& record) {
    if (fileSizeLimit) {
        // Ignored, the signal turns into EFBIG from write, as on a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{*fileSizeLimit, *fileSizeLimit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            WriteAll(reportFd, "Esetrlimit failed");
            _exit(2);
        }
    }
    if (identity) {
        if (setgroups(0, nullptr) != 0 || setgid(identity->gid) != 0 ||
            setuid(identity->uid) != 0) {
            WriteAll(reportFd, "Ecould not become the unprivileged user");
            _exit(2);
        }
    }
    const SaveOutcome outcome = SaveDataLog(path, record, test::kSaveTime);
    WriteAll(reportFd, std::string(1, static_cast<char>('0' + static_cast<int>(outcome.result))) +
                           outcome.error);
    _exit(0);
}

class SaveFaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::UseChinaStandardTime();
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            if (nobody == nullptr || nobody->pw_uid == 0) {
                GTEST_SKIP() << "running as root without an unprivileged user nobody";
            }
            identity_ = Identity{nobody->pw_uid, nobody->pw_gid};
        }
        std::string pattern = (fs::temp_directory_path() / "bms-savefaults-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // The unprivileged child must be able to reach the folders below.
        ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
        writable_ = MakeFolder("writable", 0777);
        readOnly_ = MakeFolder("read-only", 0777);
    }

    void TearDown() override {
        if (root_.empty()) {
            return;
        }
        // Give the owner write access again so that an unprivileged run can clean up too.
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(root_, ec)) {
            chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
        }
        fs::remove_all(root_, ec);
    }

    fs::path MakeFolder(const std::string& name, mode_t mode) {
        const fs::path folder = root_ / name;
        fs::create_directory(folder);
        chmod(folder.c_str(), mode);
        return folder;
    }

    static void WriteFile(const fs::path& path, const std::string& bytes, mode_t mode) {
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << bytes;
        }
        chmod(path.c_str(), mode);
    }

    static std::vector<std::string> Entries(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    ChildSave SaveInChild(const fs::path& path, const CBatteryData& record,
                          std::optional<rlim_t> fileSizeLimit = std::nullopt) const {
        int fds[2];
        if (pipe(fds) != 0) {
            return Failed("pipe failed");
        }
        const pid_t pid = fork();
        if (pid < 0) {
            close(fds[0]);
            close(fds[1]);
            return Failed("fork failed");
        }
        if (pid == 0) {
            close(fds[0]);
            RunChild(fds[1], identity_, fileSizeLimit, path.string(), record);
        }
        close(fds[1]);
        std::string report;
        char buffer[512];
        ssize_t n = 0;
        while ((n = read(fds[0], buffer, sizeof buffer)) != 0) {
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            report.append(buffer, static_cast<std::size_t>(n));
        }
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || report.empty() || report[0] < '0' ||
            report[0] > '2') {
            return Failed("the saving process failed: " + report);
        }
        return {"", static_cast<SaveResult>(report[0] - '0'), report.substr(1)};
    }

    std::optional<Identity> identity_;
    fs::path root_;
    fs::path writable_;
    fs::path readOnly_;
};

constexpr const char* kOldLog = "the log saved before\r\n";

TEST_F(SaveFaultsTest, FullDiskFailsWithAClearErrorAndLeavesNoPartialFile) {
    const std::string log = test::ExpectedFile("log-extended.txt");
    ASSERT_GT(log.size(), 1024u);
    WriteFile(writable_ / "pack.txt", kOldLog, 0666);

    // An existing log to replace, and a new one.
    for (const char* name : {"pack.txt", "new.txt"}) {
        SCOPED_TRACE(name);
        const ChildSave save = SaveInChild(writable_ / name, test::ExtendedRecord(), 1024);
        ASSERT_EQ(save.failure, "");
        EXPECT_EQ(save.result, SaveResult::WriteFailed);
        EXPECT_EQ(save.error, "The log could not be written: File too large");
        EXPECT_EQ(test::ReadBytes((writable_ / "pack.txt").string()), kOldLog);
        EXPECT_EQ(Entries(writable_), std::vector<std::string>{"pack.txt"});
    }
}

TEST_F(SaveFaultsTest, ReadOnlyFolderFailsToOpenAndChangesNothing) {
    WriteFile(readOnly_ / "pack.txt", kOldLog, 0666);
    ASSERT_EQ(chmod(readOnly_.c_str(), 0555), 0);

    // The old file itself is writable; the replacement needs the folder.
    for (const char* name : {"pack.txt", "new.txt"}) {
        SCOPED_TRACE(name);
        const ChildSave save = SaveInChild(readOnly_ / name, test::ExtendedRecord());
        ASSERT_EQ(save.failure, "");
        EXPECT_EQ(save.result, SaveResult::OpenFailed);
        EXPECT_FALSE(save.error.empty());
        EXPECT_EQ(test::ReadBytes((readOnly_ / "pack.txt").string()), kOldLog);
        EXPECT_EQ(Entries(readOnly_), std::vector<std::string>{"pack.txt"});
    }
}

TEST_F(SaveFaultsTest, ReadOnlyFileInAWritableFolderIsNotReplaced) {
    // The folder would allow a rename over the file; the user made the file read-only, so
    // the save must refuse rather than replace it.
    WriteFile(writable_ / "kept.txt", kOldLog, 0444);

    const ChildSave save = SaveInChild(writable_ / "kept.txt", test::ExtendedRecord());
    ASSERT_EQ(save.failure, "");
    EXPECT_EQ(save.result, SaveResult::OpenFailed);
    EXPECT_FALSE(save.error.empty());
    EXPECT_EQ(test::ReadBytes((writable_ / "kept.txt").string()), kOldLog);
    struct stat st {};
    ASSERT_EQ(stat((writable_ / "kept.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(Entries(writable_), std::vector<std::string>{"kept.txt"});
}

TEST_F(SaveFaultsTest, NonAsciiFolderAndNameSaveNormally) {
    // "Данные-数据" and "Протокол-电池-é", chosen without the extension.
    const fs::path folder = MakeFolder(
        "\xD0\x94\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5-"
        "\xE6\x95\xB0\xE6\x8D\xAE",
        0777);
    const std::string name =
        "\xD0\x9F\xD1\x80\xD0\xBE\xD1\x82\xD0\xBE\xD0\xBA\xD0\xBE\xD0\xBB-"
        "\xE7\x94\xB5\xE6\xB1\xA0-\xC3\xA9";

    const ChildSave save = SaveInChild(folder / name, test::ExtendedRecord());
    ASSERT_EQ(save.failure, "");
    EXPECT_EQ(save.result, SaveResult::Saved) << save.error;
    EXPECT_EQ(save.error, "");
    EXPECT_EQ(test::ReadBytes((folder / (name + ".txt")).string()),
              test::ExpectedFile("log-extended.txt"));
    EXPECT_EQ(Entries(folder), std::vector<std::string>{name + ".txt"});
}

}  // namespace
}  // namespace bms
