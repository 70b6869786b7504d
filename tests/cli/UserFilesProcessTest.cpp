// bms-cli against the files and texts a hostile user can hand it: devices, FIFOs, folders and
// links where files are expected, files without end, escape sequences in a board's texts,
// and a standard output that cannot be written. Each run is bounded: a hang fails the test.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QProcessEnvironment>
#include <QStringList>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ProgramRun.h"
#include "history/HistoryStore.h"
#include "history/ReadingCsv.h"

namespace bms {
namespace {

namespace fs = std::filesystem;
using CliRun = testsupport::ProgramRun;

// Starts the built bms-cli as a child process with awkward files, arguments and board texts, and
// judges it by its exit status, its output and what is left on disk. The fixture makes a private
// folder with a FIFO and a subfolder; the tests add links, a device node, a sparse file or a
// history in which one pack's texts are control sequences. The loops over cases check that a run
// finished before they look at its status and message. Text meant for a terminal goes through
// RawControls, which returns an empty string when it finds nothing to object to.
constexpr const char* kHostileSerial =
    "\x1B]0;owned\x07\x1B[31mSN\r\n\x9B"
    "2J";
// The literals are split because a hex escape takes in the hex digits that follow it: unsplit,
// \x07 would run on into the "de" of "dev", and the \x9B above into the 2 of "2J".
constexpr const char* kHostileDevice =
    "\x1B[2J\x07"
    "dev\x1B]52;c;eA==\x07";

// The display variables are taken out of the child's environment so that the result does not
// depend on whether the tests run inside a desktop session. The last argument limits the run; a
// caller sees a run that overstayed it as not finished.
CliRun RunCli(const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        env.remove(QString::fromLatin1(name));
    }
    return testsupport::RunProgram(QStringLiteral(BMS_CLI_PATH), args, env, {}, 30000);
}

// The same with standard output on /dev/full, where every write fails.
CliRun RunCliIntoFullDisk(const QStringList& args) {
    // With sh -c the first argument after the script becomes $0, here the program's path, and the
    // rest become "$@", quoted so that an argument with spaces or control characters stays one
    // argument. exec puts the program in the shell's place, so the exit status seen is the
    // program's own.
    QStringList shell = {QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$@\" >/dev/full"),
                         QStringLiteral(BMS_CLI_PATH)};
    shell += args;
    return testsupport::RunProgram(QStringLiteral("/bin/sh"), shell,
                                   QProcessEnvironment::systemEnvironment(), {}, 30000);
}

// The bytes are read as UTF-8, so a lone 0x9B would not survive the conversion. An argument that
// has to carry that control is therefore written as 0xC2 0x9B.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

QString Q(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// Bytes a terminal would act on: C0 controls but line end and tab, DEL, C1 controls, and
// bytes that are no UTF-8 (a lone 0x9B is CSI to a Latin-1 terminal).
std::string RawControls(const std::string& text) {
    // Findings are collected as text with their byte offsets, so a failed comparison with "" shows
    // what got through and where.
    std::string found;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if ((b < 0x20 && b != '\n' && b != '\t') || b == 0x7F) {
                found += "byte " + std::to_string(b) + " at " + std::to_string(i) + "; ";
            }
            ++i;
            continue;
        }
        // The lead byte gives the length of the sequence. 0x80 to 0xC1 cannot start one, being
        // continuation bytes or leads of overlong forms, and get 0: a lone 0x9B is reported this
        // way, while 0xC2 gives 2 and 0xEF gives 3.
        const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
        // The length is checked against the end of the text first, so the loop below reads no byte
        // past it; a sequence cut off by the end counts as not UTF-8.
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        }
        if (!valid) {
            found += "not UTF-8 at " + std::to_string(i) + "; ";
            // Only the one bad byte is skipped, so a control character right after it is still
            // examined.
            ++i;
            continue;
        }
        // U+0080 to U+009F are encoded as 0xC2 followed by 0x80 to 0x9F. So 0xC2 0x9B, which is
        // U+009B, is reported, and 0xC2 0xA0, a no-break space, passes. The second byte exists, as
        // the sequence was found valid above.
        if (b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            found += "C1 control at " + std::to_string(i) + "; ";
        }
        i += length;
    }
    return found;
}

// Builds a complete reading with fixed, plausible measurements, so that readings in a test differ
// only in serial number, device name and time.
history::Reading ReadingOf(const std::string& serial, const std::string& device,
                           std::int64_t time) {
    history::Reading r;
    r.time = time;
    r.port = "/dev/ttyUSB0";
    r.serialNumber = serial;
    r.deviceName = device;
    r.batteryCode = "BC";
    // The test of cleaned texts looks for this figure as ",36500," in the CSV row to spoil it, so
    // a change here has to be made there too.
    r.packVoltage = 36500;
    r.current = 0;
    r.stateOfCharge = 50;
    r.temperatureTenths = 250;
    for (std::size_t k = 0; k < r.cells.size(); ++k) {
        r.cells[k] = 3650;
    }
    // Called once the cells are filled, as the figures are to match them.
    history::SetCellFigures(r);
    r.complete = true;
    return r;
}

class UserFilesProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "bms-user-files-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, hence the writable string, and
        // creates the folder for the owner alone. A test that runs the program as another user has
        // to widen that mode.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fifo_ = dir_ / "fifo";
        // No test opens the other end. A program that simply opened the FIFO for reading or
        // writing would wait for a partner that never comes, and the run would not finish.
        ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
        folder_ = dir_ / "folder";
        fs::create_directory(folder_);
    }

    void TearDown() override {
        // The overload with an error code does not throw, so trouble in the clean-up cannot hide
        // the test's own result. Links are removed as links; what they point at is not followed.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    fs::path Write(const std::string& name, const std::string& bytes) {
        const fs::path path = dir_ / name;
        // The stream lives only for this statement, so the bytes are flushed and the file closed
        // before the path is handed to a run.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Follows links, and gives an empty string for a file that cannot be opened.
    static std::string Contents(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // A history of two packs: a plain one and one whose board texts are escape sequences.
    fs::path History() {
        const fs::path path = dir_ / "history.sqlite3";
        auto store = history::HistoryStore::Open(path.string());
        // An ASSERT macro returns without a value, which does not compile in a method that returns
        // a path; hence EXPECT here and below.
        EXPECT_TRUE(store) << store.error();
        std::vector<history::Reading> readings;
        // Five readings for either pack, 30 s apart and at the same times, ten in all. The store
        // goes out of scope on return, before a run is started on the file.
        for (int k = 0; k < 5; ++k) {
            readings.push_back(ReadingOf("SAFE1", "Dev", 1'790'000'000 + 30 * k));
            readings.push_back(ReadingOf(kHostileSerial, kHostileDevice, 1'790'000'000 + 30 * k));
        }
        EXPECT_TRUE(store->AppendAll(readings));
        return path;
    }

    // A device node of the test's own: as root a writer that wrongly opened it would only
    // ever reach this one, never the system's /dev/null.
    std::optional<fs::path> DeviceNode() {
        const fs::path node = dir_ / "null-device";
        // Making a device node takes privileges an ordinary user lacks. The empty result then
        // tells the caller to leave the device case out, not to fail.
        if (mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
            return std::nullopt;
        }
        return node;
    }

    fs::path dir_;
    fs::path fifo_;
    fs::path folder_;
};

// One target that a save must refuse, with a name for failure messages.
struct Refusal {
    std::string what;
    fs::path target;
    std::string message;  // part of standard error
};

TEST_F(UserFilesProcessTest, ReportsAndLogsAreWrittenOnlyAsRegularFiles) {
    const fs::path history = History();
    // An empty capture is enough: decode only has to reach the point of saving its log.
    const fs::path capture = Write("capture.bin", "");
    std::vector<Refusal> cases = {
        {"a FIFO", fifo_, "is a FIFO, not a file"},
        {"a folder", folder_, "is a folder, not a file"},
    };
    if (const auto node = DeviceNode()) {
        cases.push_back({"a character device", *node, "is a device, not a file"});
    }
    for (const Refusal& c : cases) {
        const CliRun pdf =
            RunCli({"report", "--serial", "SAFE1", "--pdf", Q(c.target), "--history", Q(history)});
        ASSERT_TRUE(pdf.finished) << c.what;
        EXPECT_EQ(pdf.exitCode, 1) << c.what;
        EXPECT_NE(pdf.err.find(c.message), std::string::npos) << c.what << ": " << pdf.err;

        // The log takes ".txt" unless the name ends in it: these names are given with it.
        const fs::path log = c.target.string() + ".txt";
        // The same kind of object is made again under the name with ".txt". Given the bare name,
        // the program would add the ending itself and write a new regular file, and nothing would
        // be refused. The device branch is reached only after DeviceNode succeeded, so the
        // privilege for mknod is there.
        if (c.target == fifo_) {
            ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
        } else if (c.target == folder_) {
            fs::create_directory(log);
        } else {
            ASSERT_EQ(mknod(log.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
        }
        const CliRun saved = RunCli({"decode", Q(capture), "--log", Q(log)});
        ASSERT_TRUE(saved.finished) << c.what;
        EXPECT_EQ(saved.exitCode, 1) << c.what;
        EXPECT_NE(saved.err.find(c.message), std::string::npos) << c.what << ": " << saved.err;
    }
    // Still what they were, and nothing left beside them.
    EXPECT_TRUE(fs::is_fifo(fifo_));
    EXPECT_TRUE(fs::is_directory(folder_));
    EXPECT_TRUE(fs::is_empty(folder_));
    // A refused save may not leave a temporary file behind. This looks only at the top folder; the
    // subfolder was found empty just above.
    for (const auto& entry : fs::directory_iterator(dir_)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

// The user owns both the folder and the link here, so the save succeeds: a new regular file takes
// the link's name, standard error says that a link was there, and the file it pointed at keeps its
// bytes.
TEST_F(UserFilesProcessTest, ALinkAtTheNameIsReplacedAndItsTargetLeftAlone) {
    const fs::path history = History();
    const fs::path capture = Write("capture.bin", "");
    const fs::path victim = Write("victim", "another user's file");
    for (const std::string name : {"report.pdf", "saved.txt"}) {
        const fs::path link = dir_ / name;
        fs::create_symlink(victim, link);
        const CliRun run =
            name == "report.pdf"
                ? RunCli({"report", "--serial", "SAFE1", "--pdf", Q(link), "--history", Q(history)})
                : RunCli({"decode", Q(capture), "--log", Q(link)});
        ASSERT_TRUE(run.finished) << name;
        EXPECT_EQ(run.exitCode, 0) << name << ": " << run.err;
        EXPECT_NE(run.err.find("was a symbolic link"), std::string::npos) << name << run.err;
        // Both checks are needed. is_regular_file follows links, so on its own it would also hold
        // for a link still pointing at the victim.
        EXPECT_FALSE(fs::is_symlink(link)) << name;
        EXPECT_TRUE(fs::is_regular_file(link)) << name;
        EXPECT_EQ(Contents(victim), "another user's file") << name;
    }
    // A PDF file starts with these four characters, so the report itself was written under the
    // name.
    EXPECT_EQ(Contents(dir_ / "report.pdf").substr(0, 4), "%PDF");
}

TEST_F(UserFilesProcessTest, ALinkInAStickyFolderIsNeverFollowedByAnotherUser) {
    // The shared /tmp case: root's link in a world-writable sticky folder, pointing at root's
    // file, and the unprivileged user nobody told to save there. The link may be neither
    // followed nor (the sticky bit forbids it) replaced: the save is refused.
    const passwd* nobody = getpwnam("nobody");
    // Root is needed to own the link and to switch users. A nobody with user id 0 would still be
    // root after the switch, and the test would prove nothing.
    if (geteuid() != 0 || nobody == nullptr || nobody->pw_uid == 0 ||
        ::access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "needs root, the user nobody and setpriv";
    }
    // mkdtemp left the folder closed to others, so without this the other user could not even
    // reach the capture. The leading 1 is the sticky bit: only the owner of an entry, the owner of
    // the folder or root may remove or rename it.
    ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
    const fs::path capture = Write("capture.bin", "");
    // Readable by others whatever the umask, so that the run fails on the save and not on reading
    // its input.
    ASSERT_EQ(chmod(capture.c_str(), 0644), 0);
    const fs::path victim = Write("victim.txt", "root's file");
    ASSERT_EQ(chmod(victim.c_str(), 0666), 0);  // writable, so only the link stops a write
    const fs::path link = dir_ / "saved.txt";
    fs::create_symlink(victim, link);
    // setpriv changes the ids and then runs the program. The supplementary groups are cleared as
    // well, since changing the user and group ids alone would leave it root's groups.
    const CliRun run = testsupport::RunProgram(
        QStringLiteral("/usr/bin/setpriv"),
        {QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
         QStringLiteral("--regid=%1").arg(nobody->pw_gid), QStringLiteral("--clear-groups"),
         QStringLiteral(BMS_CLI_PATH), QStringLiteral("decode"), Q(capture),
         QStringLiteral("--log"), Q(link)},
        QProcessEnvironment::systemEnvironment(), {}, 30000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("Data save failed."), std::string::npos) << run.err;
    EXPECT_EQ(Contents(victim), "root's file");
    EXPECT_TRUE(fs::is_symlink(link));
    for (const auto& entry : fs::directory_iterator(dir_)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

TEST_F(UserFilesProcessTest, FilesReadFromTheUserAreRegularAndCapped) {
    const fs::path history = History();
    // 2 GB that take no room: refused by its size rather than read.
    const fs::path sparse = dir_ / "sparse";
    {
        const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // Extends the file without writing data, so it has the size but takes up no blocks. The LL
        // matters: 2 * 1024 * 1024 * 1024 is 2147483648, one more than a 32-bit int can hold.
        ASSERT_EQ(ftruncate(fd, 2LL * 1024 * 1024 * 1024), 0);
        ::close(fd);
    }
    // 65536 bytes without a line end are one line. That is under the file limit of 1048576 bytes
    // but over the line limit of 4096, so it is the line check that has to refuse it.
    const fs::path nulLine = Write("nul.pack", std::string(64 * 1024, '\0'));
    const fs::path logoOnFifo =
        Write("workshop.ini", "name = Bench\nlogo = " + fifo_.string() + "\n");
    // A report command that is valid as it stands; a case adds only the option under test, so a
    // failure comes from that option's file.
    const QStringList report = {"report",    "--serial", "SAFE1", "--pdf", Q(dir_ / "out.pdf"),
                                "--history", Q(history)};
    // Ends with an option still waiting for its value, which the cases append. No broker has to
    // answer at the address, since the run is expected to fail on the password file.
    const QStringList forget = {"mqtt",
                                "forget",
                                "SAFE1",
                                "--mqtt",
                                "mqtt://127.0.0.1:1",
                                "--mqtt-user",
                                "u",
                                "--mqtt-password-file"};
    // The message is looked for anywhere in standard error. An empty one is found in any text, so
    // for the logo that is left out only the exit status counts.
    struct Case {
        std::string what;
        QStringList args;
        int exitCode;
        std::string message;
    };
    // The expected status differs by use: an unreadable pack, CA or import file gives 2, an
    // unreadable password, notes, workshop or capture file gives 1. /proc/self/mem passes for a
    // regular file but cannot be read from its start, so it gets past the check of the file's kind
    // and tests the read error itself.
    const std::vector<Case> cases = {
        {"password file: a folder", forget + QStringList{Q(folder_)}, 1,
         "The password file " + folder_.string() + " cannot be read: is a folder, not a file."},
        {"password file: /dev/zero", forget + QStringList{"/dev/zero"}, 1,
         "The password file /dev/zero cannot be read: is a device, not a file."},
        {"password file: a FIFO", forget + QStringList{Q(fifo_)}, 1, "is a FIFO, not a file"},
        {"CA file: a FIFO",
         {"mqtt", "forget", "SAFE1", "--mqtt", "mqtts://127.0.0.1:1", "--mqtt-ca", Q(fifo_)},
         2,
         "The CA file " + fifo_.string() + " cannot be read: is a FIFO, not a file."},
        {"notes: a folder", report + QStringList{"--notes", Q(folder_)}, 1,
         "The notes cannot be read: " + folder_.string() + ": is a folder, not a file"},
        {"notes: a read error", report + QStringList{"--notes", "/proc/self/mem"}, 1,
         "The notes cannot be read: /proc/self/mem: "},
        {"workshop: /dev/zero", report + QStringList{"--workshop", "/dev/zero"}, 1,
         "The workshop file cannot be read: /dev/zero: is a device, not a file"},
        {"workshop: a FIFO", report + QStringList{"--workshop", Q(fifo_)}, 1,
         "is a FIFO, not a file"},
        {"workshop's logo: a FIFO, left out", report + QStringList{"--workshop", Q(logoOnFifo)}, 0,
         ""},
        {"simulate: a folder",
         {"simulate", "--profile", Q(folder_)},
         2,
         "cannot read pack file '" + folder_.string() + "': is a folder, not a file"},
        {"simulate: a FIFO", {"simulate", "--profile", Q(fifo_)}, 2, "is a FIFO, not a file"},
        {"simulate: a 2 GB sparse file",
         {"simulate", "--profile", Q(sparse)},
         2,
         "larger than 1048576 bytes"},
        {"simulate: a line of NUL bytes",
         {"simulate", "--profile", Q(nulLine)},
         2,
         "line 1 is longer than 4096 bytes"},
        {"simulate --record: a FIFO",
         {"simulate", "--profile", Q(fifo_), "--record", Q(dir_ / "r.sqlite3"), "--duration", "1h"},
         2,
         "is a FIFO, not a file"},
        {"decode: a FIFO", {"decode", Q(fifo_)}, 1, "is a FIFO, not a file"},
        {"import: a FIFO",
         {"history", "import", Q(fifo_), "--history", Q(dir_ / "i.sqlite3")},
         2,
         "is a FIFO, not a file"},
    };
    for (const Case& c : cases) {
        const CliRun run = RunCli(c.args);
        ASSERT_TRUE(run.finished) << c.what << " hung";
        EXPECT_EQ(run.exitCode, c.exitCode) << c.what << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
    }
}

TEST_F(UserFilesProcessTest, BoardTextsAndArgumentsReachTheTerminalCleaned) {
    const fs::path history = History();
    const std::string hostile = kHostileSerial;
    // A serial given on the command line is matched as UTF-8: the board's 0x9B is U+009B.
    const std::string hostileArgument =
        "\x1B]0;owned\x07\x1B[31mSN\r\n\xC2\x9B"
        "2J";
    // A bad value quoted in the message: C1 CSI as UTF-8, a stray 0x9B, an OSC title.
    std::string badRow = history::ReadingToCsv(ReadingOf("SAFE2", "Dev", 1'790'000'030));
    // Finds the voltage field by its commas, so that the same digits inside another field would
    // not be taken for it.
    const std::size_t voltage = badRow.find(",36500,");
    ASSERT_NE(voltage, std::string::npos) << badRow;
    // Starts after the leading comma and replaces the five digits only. Both commas stay, so the
    // row keeps its number of fields and is refused for this value alone.
    badRow.replace(voltage + 1, 5,
                   "\xC2\x9B"
                   "31m\x9B"
                   "2J\x1B]0;x\x07");
    // The first row is good and the second, 30 s later, is bad, so the message has a definite
    // field to quote.
    const fs::path badCsv = Write(
        "bad.csv", history::CsvHeader() +
                       history::ReadingToCsv(ReadingOf("SAFE2", "Dev", 1'790'000'000)) + badRow);
    // The unknown key carries an OSC title, a C1 control encoded as UTF-8 and a stray 0x9B, so the
    // message that names the key has to clean all three forms.
    const fs::path badPack =
        Write("bad.pack", "base = extended\nbogus\x1B]0;x\x07\xC2\x9D\x9B = 1\n");
    struct Case {
        std::string what;
        QStringList args;
        int exitCode;
    };
    // Covers both ways out: board texts in the normal output of runs that succeed, and texts
    // quoted in the errors of runs that fail with 1 or 2.
    const std::vector<Case> cases = {
        {"diagnose", {"diagnose", "--history", Q(history)}, 0},
        {"history", {"history", "--history", Q(history)}, 0},
        {"pack list", {"pack", "list", "--history", Q(history)}, 0},
        {"report --serial of the pack",
         {"report", "--serial", Q(hostileArgument), "--pdf", Q(dir_ / "r.pdf"), "--history",
          Q(history)},
         0},
        {"report --serial of no pack",
         {"report", "--serial", Q(std::string("\x1B]0;x\x07\x1B[2J")), "--pdf", Q(dir_ / "n.pdf"),
          "--history", Q(history)},
         1},
        {"a bad CSV field",
         {"history", "import", Q(badCsv), "--history", Q(dir_ / "i.sqlite3")},
         2},
        {"a bad pack file line", {"simulate", "--profile", Q(badPack)}, 2},
        {"a bad argument",
         {"history", "--since", Q(std::string("\x1B]0;x\x07\xC2\x9B") + "2J")},
         2},
    };
    for (const Case& c : cases) {
        const CliRun run = RunCli(c.args);
        ASSERT_TRUE(run.finished) << c.what;
        EXPECT_EQ(run.exitCode, c.exitCode) << c.what << ": " << run.err;
        EXPECT_EQ(RawControls(run.out), "") << c.what << ": " << run.out;
        EXPECT_EQ(RawControls(run.err), "") << c.what << ": " << run.err;
        // Something of the hostile text did reach the output, cleaned: not a silent drop.
        EXPECT_NE((run.out + run.err).find("\xEF\xBF\xBD"), std::string::npos) << c.what;
    }
    // JSON keeps the bytes, escaped.
    const CliRun json = RunCli({"diagnose", "--json", "--history", Q(history)});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_NE(json.out.find("\\u001B]0;owned\\u0007"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\\u009B2J"), std::string::npos) << json.out;
}

TEST_F(UserFilesProcessTest, AResultThatCannotReachStandardOutputIsSaidAndFails) {
    if (::access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    const fs::path history = History();
    // Exported with a working standard output, so the import case below gets a valid file and can
    // fail only when it reports its result.
    const CliRun exported = RunCli({"history", "--csv", "--history", Q(history)});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    const fs::path csv = Write("export.csv", exported.out);
    const fs::path capture = Write("capture.bin", "");
    // Some of these commands do lasting work before they print, such as the import, the PDF and
    // the saved log. They must still exit with 1 when the text that tells of it is lost.
    const std::vector<std::pair<std::string, QStringList>> cases = {
        {"import", {"history", "import", Q(csv), "--history", Q(dir_ / "imported.sqlite3")}},
        {"report",
         {"report", "--serial", "SAFE1", "--pdf", Q(dir_ / "r.pdf"), "--history", Q(history)}},
        {"diagnose", {"diagnose", "--history", Q(history)}},
        {"history", {"history", "--history", Q(history)}},
        {"pack list", {"pack", "list", "--history", Q(history)}},
        {"decode", {"decode", Q(capture)}},
        {"decode --log", {"decode", Q(capture), "--log", Q(dir_ / "saved.txt")}},
        {"--version", {"--version"}},
    };
    for (const auto& [what, args] : cases) {
        const CliRun run = RunCliIntoFullDisk(args);
        ASSERT_TRUE(run.finished) << what;
        EXPECT_EQ(run.exitCode, 1) << what << ": " << run.err;
        EXPECT_NE(run.err.find("The result could not be written to standard output."),
                  std::string::npos)
            << what << ": " << run.err;
    }
    // The import itself was done: only its count could not be told.
    auto store = history::HistoryStore::OpenReadOnly((dir_ / "imported.sqlite3").string(), {});
    ASSERT_TRUE(store) << store.error();
}

}  // namespace
}  // namespace bms
