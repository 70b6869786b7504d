#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProgramRun.h"
#include "link/Frame.h"
#include "link/ReadCycle.h"
#include "sim/PackProfile.h"
#include "sim/SimulatedBoard.h"

#if defined(__SANITIZE_THREAD__)
// The tests start bms-cli while a simulated board's threads run in this process. The child
// only execs, so the thread sanitizer's refusal of a fork from a threaded process does not
// apply; bms-cli itself runs under the sanitizer in full.
extern "C" const char* __tsan_default_options() {
    return "die_after_fork=0";
}
#endif

namespace bms {
namespace {

namespace fs = std::filesystem;

using CliRun = testsupport::ProgramRun;

// Every command is bounded, so a run that outlives the limit is a hang.
CliRun RunCli(const QStringList& args, const QByteArray& input = {}) {
    return testsupport::RunProgram(QStringLiteral(BMS_CLI_PATH), args,
                                   QProcessEnvironment::systemEnvironment(), input, 30000);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string WithoutSaveTime(const std::string& log) {
    std::string out;
    for (const std::string& line : Lines(log)) {
        if (line.rfind("Log Save Time:", 0) != 0) {
            out += line + "\n";
        }
    }
    return out;
}

// The answers a board gives to one read cycle, as they come down the line.
std::vector<std::uint8_t> CycleCapture(const sim::PackProfile& pack) {
    std::vector<std::uint8_t> bytes;
    for (const CycleRequest& request : CycleRequests()) {
        const std::vector<std::uint8_t> frame = BuildRequest(request.code, request.index);
        const std::vector<std::uint8_t> data(frame.begin() + 4, frame.begin() + 4 + frame[3]);
        const std::vector<std::uint8_t> answer = sim::AnswerFor(pack, request.code, data);
        bytes.insert(bytes.end(), answer.begin(), answer.end());
    }
    return bytes;
}

class CliProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "bms-cli-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Starts a board; the test fails when it cannot.
    static void StartBoard(sim::SimulatedBoard& board) {
        std::string error;
        ASSERT_TRUE(board.Start(error)) << error;
    }

    static CliRun Read(const sim::SimulatedBoard& board, QStringList extra = {}) {
        QStringList args{"read", "--port", QString::fromStdString(board.PortPath())};
        args += extra;
        return RunCli(args);
    }

    fs::path dir_;
};

// The value after a label's tabs, or "<missing>" when no line starts with the label.
std::string ValueOf(const std::string& log, const std::string& label) {
    for (const std::string& line : Lines(log)) {
        if (line.rfind(label, 0) == 0) {
            const std::size_t start = line.find_first_not_of('\t', label.size());
            return start == std::string::npos ? "" : line.substr(start);
        }
    }
    return "<missing>";
}

TEST_F(CliProcessTest, ReadsAnExtendedBoardWithEveryValue) {
    sim::SimulatedBoard board(sim::ExtendedProfile());
    StartBoard(board);
    const CliRun run = Read(board);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");

    for (const char* label : {"Temp Error:",
                              "OVPF:",
                              "Bad Cell:",
                              "MOS Fail:",
                              "Over Temp.:",
                              "Under Temp.:",
                              "Over Voltage:",
                              "Under Voltage:",
                              "Over Current Charge:",
                              "Over Current Discharge:",
                              "ID1:",
                              "ID10:",
                              "BMS:",
                              "Battery S/N:",
                              "Pack Voltage:",
                              "Current:",
                              "Cycle Count:",
                              "Full Charge Capacity:",
                              "Capacity Left:",
                              "State Of Charge:",
                              "State Of Health:",
                              "Max Charge Interval:\t",
                              "Temperature:",
                              "First Used 1:",
                              "First Used 5:",
                              "Last Used 1:",
                              "Last Used 5:",
                              "From:",
                              "To:"}) {
        const std::string value = ValueOf(run.out, label);
        EXPECT_NE(value, "<missing>") << label;
        EXPECT_NE(value, "") << label;
    }
    EXPECT_EQ(ValueOf(run.out, "BMS:").rfind("Tavrin1.5V", 0), 0u);

    // The 33 answers of the cycle, numbered from 1.
    EXPECT_NE(ValueOf(run.out, "33:"), "<missing>");
    EXPECT_EQ(ValueOf(run.out, "34:"), "<missing>");
    EXPECT_EQ(ValueOf(run.out, "1:").substr(0, 2), "23");
    EXPECT_EQ(ValueOf(run.out, "33:").substr(0, 2), "7E");
}

TEST_F(CliProcessTest, BoardSeesTheThirtyThreeRequestsLooselySpaced) {
    sim::SimulatedBoard board(sim::ExtendedProfile());
    StartBoard(board);
    const CliRun run = Read(board);
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const auto received = board.ReceivedRequests();
    const auto& expected = CycleRequests();
    ASSERT_EQ(received.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::vector<std::uint8_t> frame = BuildRequest(expected[i].code, expected[i].index);
        EXPECT_EQ(received[i].code, expected[i].code) << i;
        EXPECT_EQ(received[i].data,
                  std::vector<std::uint8_t>(frame.begin() + 4, frame.begin() + 4 + frame[3]))
            << i;
    }
#ifndef BMS_SANITIZED
    // The board sees the requests through its own reads, so on a busy machine one gap it
    // sees may be any length; each gap is checked where the requests are written (the read
    // cycle's tests), the spread of the whole cycle here.
    const double totalS =
        static_cast<double>(received.back().steadyNanos - received.front().steadyNanos) / 1e9;
    EXPECT_GE(totalS, 1.5);
    EXPECT_LE(totalS, 3.3);
#endif
}

TEST_F(CliProcessTest, BasicBoardLogHasNoExtendedRows) {
    sim::SimulatedBoard board(sim::BasicProfile());
    StartBoard(board);
    const CliRun run = Read(board);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    for (const char* label : {"Temp Error:", "MOS Fail:", "State Of Health:", "Data Record:",
                              "First Used 1:", "From:"}) {
        EXPECT_EQ(ValueOf(run.out, label), "<missing>") << label;
    }
    EXPECT_NE(ValueOf(run.out, "Over Temp.:"), "<missing>");
    EXPECT_NE(ValueOf(run.out, "Pack Voltage:"), "");
    EXPECT_NE(ValueOf(run.out, "33:"), "<missing>");
}

TEST_F(CliProcessTest, BoardsThatNeverAnswerUsablyTimeOut) {
    struct Case {
        const char* name;
        sim::FaultOptions faults;
    };
    sim::FaultOptions silent;
    silent.silent = true;
    sim::FaultOptions corrupt;
    corrupt.corruptFraction = 1.0;
    sim::FaultOptions fewCodes;  // 7 of the 18 codes: 11 unanswered
    fewCodes.onlyCodes = {0x23, 0x22, 0x77, 0x24, 0x25, 0x60, 0x09};
    for (const Case& c :
         {Case{"silent", silent}, Case{"corrupt", corrupt}, Case{"seven codes", fewCodes}}) {
        SCOPED_TRACE(c.name);
        sim::SimulatedBoard board(sim::ExtendedProfile(), c.faults);
        StartBoard(board);
        const CliRun run = Read(board);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "Connection timed out.\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(board.ReceivedRequests().size(), 33u);
    }
}

// An incomplete reading: its output is still written, and its status tells it apart.
TEST_F(CliProcessTest, MissingAnswersAreNamedAndTheReadGoesOn) {
    sim::FaultOptions faults;
    for (const std::uint8_t code : DistinctCycleCodes()) {
        if (code != 0x48 && code != 0x7E) {
            faults.onlyCodes.insert(code);
        }
    }
    sim::SimulatedBoard board(sim::ExtendedProfile(), faults);
    StartBoard(board);
    const CliRun run = Read(board);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.err, "No answer for command codes: 0x48 0x7E\n");
    EXPECT_NE(ValueOf(run.out, "Pack Voltage:"), "");
    EXPECT_NE(ValueOf(run.out, "26:"), "<missing>");
    EXPECT_EQ(ValueOf(run.out, "27:"), "<missing>");
}

TEST_F(CliProcessTest, FloodingBoardDoesNotKeepTheReadAlive) {
    sim::SimulatedBoard board(sim::ExtendedProfile());
    StartBoard(board);
    std::mutex mutex;
    std::condition_variable stopped;
    bool stop = false;
    std::thread flood([&] {
        const std::uint8_t data[] = {1, 2, 3, 4};
        const std::vector<std::uint8_t> frame = BuildFrame(0x30, data);
        std::vector<std::uint8_t> burst;
        for (int i = 0; i < 64; ++i) {
            burst.insert(burst.end(), frame.begin(), frame.end());
        }
        // Paced by a timed wait, not a sleep: the thread sanitizer of GCC 12 now and then
        // fails its own check after a sleep that ends while another thread forks.
        std::unique_lock lock(mutex);
        while (!stopped.wait_for(lock, std::chrono::milliseconds(2), [&] { return stop; })) {
            board.Inject(burst);
        }
    });
    const CliRun run = Read(board);
    {
        const std::lock_guard lock(mutex);
        stop = true;
    }
    stopped.notify_all();
    flood.join();
    ASSERT_TRUE(run.finished);
    // Unasked frames crowd the line; whether the answers still get through is not the point,
    // only that the read ends in one of its ordinary ways.
    if (run.exitCode == 0 || run.exitCode == 3) {
        EXPECT_NE(ValueOf(run.out, "Basic Data:"), "<missing>");
        EXPECT_EQ(run.exitCode == 0, run.err.empty()) << run.err;
    } else {
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "Connection timed out.\n");
    }
}

TEST_F(CliProcessTest, DecodeOfACaptureGivesTheLogOfARead) {
    const sim::PackProfile pack = sim::ExtendedProfile();
    const std::vector<std::uint8_t> capture = CycleCapture(pack);
    const fs::path file = dir_ / "capture.bin";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(capture.data()),
                  static_cast<std::streamsize>(capture.size()));
    }
    sim::SimulatedBoard board(pack);
    StartBoard(board);
    const CliRun read = Read(board);
    const CliRun decoded = RunCli({"decode", QString::fromStdString(file.string())});
    const CliRun piped =
        RunCli({"decode", "-"}, QByteArray(reinterpret_cast<const char*>(capture.data()),
                                           static_cast<qsizetype>(capture.size())));
    ASSERT_EQ(read.exitCode, 0) << read.err;
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_NE(ValueOf(decoded.out, "Log Save Time:"), "<missing>");
    EXPECT_EQ(WithoutSaveTime(decoded.out), WithoutSaveTime(read.out));
    EXPECT_EQ(WithoutSaveTime(piped.out), WithoutSaveTime(read.out));
}

TEST_F(CliProcessTest, JsonHoldsTheRecord) {
    sim::SimulatedBoard board(sim::ExtendedProfile());
    StartBoard(board);
    const CliRun run = Read(board, {"--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(run.out), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    const QJsonObject o = doc.object();
    EXPECT_TRUE(o["extendedFeatures"].toBool());
    EXPECT_TRUE(o["deviceName"].toString().startsWith("Tavrin1.5V"));
    EXPECT_EQ(o["errorFlag"].toArray().size(), 10);
    EXPECT_EQ(o["cellVoltage"].toArray().size(), 10);
    EXPECT_GT(o["cellVoltage"].toArray()[0].toInt(), 0);
    EXPECT_FALSE(o["packVoltageText"].toString().isEmpty());
    EXPECT_EQ(o["useDateCount"].toInt(), 10);
    EXPECT_EQ(o["rawText"].toArray().size(), 33);
    EXPECT_TRUE(o["rawText"].toArray()[32].toString().startsWith("7E"));
}

TEST_F(CliProcessTest, LogOptionSavesTheFileAndPrintsItsPath) {
    sim::SimulatedBoard board(sim::ExtendedProfile());
    StartBoard(board);
    const std::string chosen = (dir_ / "pack").string();
    const CliRun run = Read(board, {"--log", QString::fromStdString(chosen)});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, chosen + ".txt\n");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"pack.txt"});
    std::ifstream in(chosen + ".txt", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(bytes.rfind("System Data Log\r\n\r\n", 0), 0u);
    EXPECT_NE(bytes.find("\r\nBasic Data:\r\n"), std::string::npos);
}

TEST_F(CliProcessTest, FailuresSayWhatWentWrong) {
    const CliRun absent = RunCli({"read", "--port", "/dev/bms-no-such-port"});
    ASSERT_TRUE(absent.finished);
    EXPECT_EQ(absent.exitCode, 1);
    EXPECT_EQ(absent.err.rfind("Serial ports open failure.\n", 0), 0u) << absent.err;
    EXPECT_EQ(absent.out, "");

    const CliRun unsaved =
        RunCli({"decode", "-", "--log", QString::fromStdString((dir_ / "no/such/log").string())},
               QByteArray("\x3A\x16", 2));
    EXPECT_EQ(unsaved.exitCode, 1);
    EXPECT_EQ(unsaved.err.rfind("Data save failed.\n", 0), 0u) << unsaved.err;
    EXPECT_EQ(unsaved.out, "");

    const CliRun unknown = RunCli({"frobnicate"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.err.find("Usage:"), std::string::npos);
}

// A stop signal mid-cycle: the port is closed, nothing is printed and the process ends by
// that signal, as a shell expects of a command it interrupts.
TEST_F(CliProcessTest, ReadStoppedBySigtermEndsBySigtermAndPrintsNothing) {
    sim::FaultOptions silent;  // the cycle would otherwise run into its answer wait
    silent.silent = true;
    sim::SimulatedBoard board(sim::ExtendedProfile(), silent);
    StartBoard(board);
    testsupport::EnsureCoreApplication();
    QProcess read;
    read.start(QStringLiteral(BMS_CLI_PATH),
               {"read", "--port", QString::fromStdString(board.PortPath())});
    ASSERT_TRUE(read.waitForStarted(10000));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (board.ReceivedRequests().empty() && read.state() != QProcess::NotRunning &&
           std::chrono::steady_clock::now() < deadline) {
        read.waitForFinished(5);
    }
    ASSERT_FALSE(board.ReceivedRequests().empty());
    read.terminate();
    ASSERT_TRUE(read.waitForFinished(20000));
    EXPECT_EQ(read.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(read.exitCode(), SIGTERM);
    EXPECT_EQ(read.readAllStandardOutput().toStdString(), "");
    EXPECT_EQ(read.readAllStandardError().toStdString(), "");
}

TEST_F(CliProcessTest, SimulateServesUntilTerminatedOrStdinCloses) {
    testsupport::EnsureCoreApplication();
    for (const bool byStdin : {false, true}) {
        SCOPED_TRACE(byStdin ? "stdin closed" : "SIGTERM");
        QProcess simulate;
        simulate.start(QStringLiteral(BMS_CLI_PATH), {"simulate", "--profile", "basic"});
        ASSERT_TRUE(simulate.waitForStarted(10000));
        while (!simulate.canReadLine() && simulate.waitForReadyRead(10000)) {
        }
        ASSERT_TRUE(simulate.canReadLine());
        const QString port = QString::fromUtf8(simulate.readLine()).trimmed();
        EXPECT_FALSE(port.isEmpty());

        const CliRun run = RunCli({"read", "--port", port});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(ValueOf(run.out, "Temp Error:"), "<missing>");
        EXPECT_NE(ValueOf(run.out, "Pack Voltage:"), "");

        if (byStdin) {
            simulate.closeWriteChannel();
        } else {
            simulate.terminate();
        }
        ASSERT_TRUE(simulate.waitForFinished(10000));
        EXPECT_EQ(simulate.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(simulate.exitCode(), 0);
    }
}

// The shell's view of a job started with `&` from an interactive terminal: a session with
// the terminal as its controlling terminal, a foreground process group, and bms-cli in a
// process group of its own with the terminal as its standard input.
class BackgroundJob {
public:
    ~BackgroundJob() {
        if (job_ > 0) {
            kill(job_, SIGKILL);
        }
        if (leader_ > 0) {
            kill(leader_, SIGKILL);
            waitpid(leader_, nullptr, 0);
        }
        if (master_ >= 0) {
            close(master_);
        }
    }

    bool Start(const std::vector<std::string>& args, const fs::path& outputDir) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            return false;
        }
        const std::string terminal = ptsname(master_);
        const std::string out = (outputDir / "job.out").string();
        std::vector<char*> argv;
        std::string program = BMS_CLI_PATH;
        argv.push_back(program.data());
        std::vector<std::string> copies = args;
        for (std::string& arg : copies) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        int pidPipe[2];
        if (pipe(pidPipe) != 0) {
            return false;
        }
        // Only async-signal-safe calls between fork and exec: this test runs threads.
        leader_ = fork();
        if (leader_ == 0) {
            close(pidPipe[0]);
            setsid();
            const int tty = open(terminal.c_str(), O_RDWR);
            if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) {
                _exit(120);
            }
            const pid_t job = fork();
            if (job == 0) {
                setpgid(0, 0);
                const int output = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                dup2(tty, STDIN_FILENO);
                dup2(output, STDOUT_FILENO);
                dup2(output, STDERR_FILENO);
                execv(argv[0], argv.data());
                _exit(121);
            }
            // The shell's own group stays in the foreground of the terminal.
            setpgid(job, job);
            (void)!write(pidPipe[1], &job, sizeof job);
            int status = 0;
            while (waitpid(job, &status, WUNTRACED) == job && WIFSTOPPED(status)) {
                // A stopped job is what the fault looks like: tell the test, and let it go on
                // so that the test can end it.
                (void)!write(pidPipe[1], &job, sizeof job);
            }
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        close(pidPipe[1]);
        pidPipe_ = pidPipe[0];
        const bool got = leader_ > 0 && read(pidPipe_, &job_, sizeof job_) == sizeof job_;
        return got && job_ > 0;
    }

    // Types on the terminal, as a user would while the job runs in the background.
    bool Type(const std::string& text) {
        return write(master_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    // True once the job was stopped (by SIGTTIN, reading its terminal) at any time so far.
    bool WasStopped() {
        pollfd fd{pidPipe_, POLLIN, 0};
        return poll(&fd, 1, 0) == 1;
    }
    pid_t Job() const { return job_; }
    // The job's exit status, or -1 when it did not end within the limit.
    int Wait(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(leader_, &status, WNOHANG) == leader_) {
                leader_ = -1;
                job_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    int master_ = -1;
    int pidPipe_ = -1;
    pid_t leader_ = -1;
    pid_t job_ = -1;
};

TEST_F(CliProcessTest, SimulateInTheBackgroundIgnoresItsTerminalAndEndsOnHangUp) {
    const fs::path link = dir_ / "ttyBMS";
    BackgroundJob job;
    ASSERT_TRUE(job.Start({"simulate", "--profile", "basic", "--link", link.string()}, dir_));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::is_symlink(link) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::is_symlink(link));

    // A keystroke on the terminal: a job that reads it now is stopped by SIGTTIN.
    ASSERT_TRUE(job.Type("x\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(job.WasStopped());
    const CliRun run = RunCli({"read", "--port", QString::fromStdString(link.string())});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(ValueOf(run.out, "Pack Voltage:"), "");

    // The terminal closes and the shell passes the hang-up on to its jobs.
    ASSERT_EQ(kill(job.Job(), SIGHUP), 0);
    EXPECT_EQ(job.Wait(std::chrono::seconds(10)), 0);
    EXPECT_FALSE(fs::is_symlink(link)) << "the link was left behind";
}

}  // namespace
}  // namespace bms
