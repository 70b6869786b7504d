/*
 * Checks the simulated battery board from the inside out: answers built straight from a pack
 * profile, profiles loaded from text, and a running SimulatedBoard spoken to over a terminal. The
 * direct tests cut the data out of BuildRequest frames, pass it to AnswerFor and read values back
 * at fixed offsets. The terminal tests start the board, open the path it reports with RawClient,
 * write request frames and collect what a FrameAssembler accepts. That order is needed, since the
 * client can open the path only once the board has started. Profile values are the common
 * reference for what the answers must carry.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "link/Frame.h"
#include "link/FrameAssembler.h"
#include "link/ReadCycle.h"
#include "sim/PackProfile.h"
#include "sim/SimulatedBoard.h"

using namespace bms;
using namespace bms::sim;

namespace {

// The length of the data is in byte 3 and the data starts at byte 4. The frame must be whole, as
// nothing here checks its size.
std::vector<std::uint8_t> DataOf(const std::vector<std::uint8_t>& frame) {
    return std::vector<std::uint8_t>(frame.begin() + 4, frame.begin() + 4 + frame[3]);
}

// The number of data bytes an answer to this code must have. The text answers are as long as the
// profile's own strings, with no padding, so they differ from pack to pack; codes not listed carry
// one 16-bit value.
std::size_t LayoutLength(const PackProfile& p, std::uint8_t code) {
    switch (code) {
        case 0x0C:
        case 0x0D:
            return 1;
        case 0x21:
            return p.deviceName.size();
        case 0x22:
            return p.batteryCode.size();
        case 0x24:
            return 14;
        case 0x25:
        case 0x60:
            return 6;
        case 0x48:
        case 0x77:
            return 10;
        case 0x49:
            return 9;
        case 0x7E:
            return p.serialNumber.size();
        default:
            return 2;
    }
}

// Reads a 16-bit value with its low byte first: 0x34 0x12 gives 0x1234. The offset counts from the
// start of the data, not of the frame.
std::uint16_t U16(const std::vector<std::uint8_t>& frame, std::size_t dataOffset) {
    return static_cast<std::uint16_t>(frame[4 + dataOffset] | (frame[5 + dataOffset] << 8));
}

// Board time of a packed date plus hour and minute, as seconds (UTC arithmetic: the
// differences are what matter).
std::int64_t BoardSeconds(std::uint16_t packed, int hour, int minute) {
    // The packed date holds the years since 1980 from bit 9 up, the month in bits 5 to 8 and the
    // day in bits 0 to 4. So 2015-03-07 is 35 * 512 + 3 * 32 + 7 = 18023.
    std::tm t{};
    t.tm_year = (packed >> 9) + 1980 - 1900;
    // The month in a tm counts from 0. A month or day of zero goes out of range here, and timegm
    // carries it back into the month or year before.
    t.tm_mon = ((packed >> 5) & 0x0F) - 1;
    t.tm_mday = packed & 0x1F;
    t.tm_hour = hour;
    t.tm_min = minute;
    return static_cast<std::int64_t>(timegm(&t));
}

// Both profiles are tried because their text fields set the length of some answers.
TEST(AnswerFor, EveryRequestGetsAFrameWithItsCodeAndLayoutLength) {
    for (const PackProfile& pack : {ExtendedProfile(), BasicProfile()}) {
        for (const CycleRequest& r : RequestSet()) {
            SCOPED_TRACE(testing::Message() << "code " << int(r.code) << " index " << r.index);
            const auto request = BuildRequest(r.code, r.index);
            ASSERT_FALSE(request.empty());
            const auto answer = AnswerFor(pack, r.code, DataOf(request));
            // Guards the indexing below: without data a frame still has eight bytes, four before
            // the data and four after, the last two being 0x0D and 0x0A.
            ASSERT_GE(answer.size(), 8u);
            EXPECT_TRUE(CheckFrame(answer));
            EXPECT_EQ(answer[2], r.code);
            EXPECT_EQ(answer[3], LayoutLength(pack, r.code));
            EXPECT_EQ(answer.size(), answer[3] + 8u);
            EXPECT_EQ(answer[answer.size() - 2], 0x0D);
            EXPECT_EQ(answer.back(), 0x0A);
        }
    }
}

// Checks that the request's data selects the record, and that its fields sit at the right offsets.
TEST(AnswerFor, RecordsFollowTheRequestData) {
    const PackProfile p = ExtendedProfile();
    for (int i = 0; i <= 5; ++i) {
        // The data byte is the record's index, 0 to 5. Within each end of the interval the minute
        // comes before the hour and both before the date, so a swapped pair would show here.
        const auto a = AnswerFor(p, 0x48, {static_cast<std::uint8_t>(i)});
        const auto& r = p.chargeIntervals[static_cast<std::size_t>(i)];
        EXPECT_EQ(U16(a, 0), r.hours);
        EXPECT_EQ(a[4 + 2], r.startMinute);
        EXPECT_EQ(a[4 + 3], r.startHour);
        EXPECT_EQ(U16(a, 4), r.startDate);
        EXPECT_EQ(a[4 + 6], r.endMinute);
        EXPECT_EQ(a[4 + 7], r.endHour);
        EXPECT_EQ(U16(a, 8), r.endDate);
    }
    // Indexes 1 to 5 ask for first uses and 6 to 10 for last uses, so index 7 is slot 1 of
    // lastUses. The first data byte of the request comes back as the last byte of the nine-byte
    // answer.
    for (int index = 1; index <= 10; ++index) {
        const auto request = BuildRequest(0x49, index);
        const auto a = AnswerFor(p, 0x49, DataOf(request));
        const std::uint8_t kind = request[4];
        EXPECT_EQ(a[4 + 8], kind) << index;
        const auto slot = static_cast<std::size_t>(index <= 5 ? index - 1 : index - 6);
        EXPECT_EQ(U16(a, 0), index <= 5 ? p.firstUses[slot] : p.lastUses[slot]) << index;
    }
    // Values the decoder reads at fixed places.
    EXPECT_EQ(static_cast<std::int16_t>(U16(AnswerFor(p, 0x0A, {0x0B}), 0)), p.currentMa);
    EXPECT_EQ(AnswerFor(p, 0x77, {0x75})[4 + 9], p.statusFlags);
    const auto flags = AnswerFor(p, 0x23, {0x01});
    EXPECT_EQ(flags[4], p.cellCount);
    EXPECT_EQ(flags[5], p.protectionFlags);
    // Three cells fit in these six bytes, and the third is the tenth cell, index 9.
    const auto cells = AnswerFor(p, 0x25, {0x01});
    EXPECT_EQ(U16(cells, 4), p.cellMv[9]);
}

// Refusal is an empty answer. Record 6 is one past the last charge interval, and a second byte of
// 5 is one past the last of the five use slots.
TEST(AnswerFor, NoAnswerOutsideTheBoardsSet) {
    const PackProfile p = ExtendedProfile();
    EXPECT_TRUE(AnswerFor(p, 0x30, {0x01}).empty());
    EXPECT_TRUE(AnswerFor(p, 0x48, {0x06}).empty());
    EXPECT_TRUE(AnswerFor(p, 0x49, {0x02, 0x00}).empty());
    EXPECT_TRUE(AnswerFor(p, 0x49, {0x01, 0x05}).empty());
}

// Checks relations between the values rather than the values themselves, so the profile may be
// edited as long as it still has a cell in each voltage band and its dates stay in order.
TEST(Profiles, ExtendedPackShowsEveryPictureAndAConsistentHistory) {
    const PackProfile p = ExtendedProfile();
    EXPECT_EQ(p.deviceName.rfind("Tavrin1.5V", 0), 0u);
    EXPECT_GE(p.serialNumber.size(), 12u);
    EXPECT_LE(p.serialNumber.size(), 16u);
    for (char c : p.serialNumber) {
        EXPECT_TRUE(std::isprint(static_cast<unsigned char>(c)));
    }
    EXPECT_GE(p.batteryCode.size(), 7u);

    int full = 0, normal = 0, low = 0, empty = 0;
    unsigned sum = 0;
    for (std::uint16_t mv : p.cellMv) {
        EXPECT_GE(mv, 2500);
        EXPECT_LE(mv, 4300);
        // The bands meet without overlap: 4100 counts as full only, 3200 as normal and 2800 as
        // low. Each comparison adds 0 or 1.
        full += mv >= 4100;
        normal += mv >= 3200 && mv < 4100;
        low += mv >= 2800 && mv < 3200;
        empty += mv < 2800;
        sum += mv;
    }
    EXPECT_GT(full, 0);
    EXPECT_GT(normal, 0);
    EXPECT_GT(low, 0);
    EXPECT_GT(empty, 0);
    // The pack voltage must be the sum of the cells, as it is for a loaded file that gives its own
    // cells.
    EXPECT_EQ(p.packVoltageMv, sum);

    // The board date holds the year since 2000, month and day in its first three bytes and the
    // hour and minute in the last two; the byte at index 3 is not used here.
    const std::int64_t board =
        BoardSeconds(PackDate(2000 + p.boardDate[0], p.boardDate[1], p.boardDate[2]),
                     p.boardDate[4], p.boardDate[5]);
    // Midnight at the start of 2026, used as an upper limit that is itself excluded.
    const std::int64_t end2025 = BoardSeconds(PackDate(2026, 1, 1), 0, 0);
    int agreeing = 0;
    for (const auto& r : p.chargeIntervals) {
        const auto s = BoardSeconds(r.startDate, r.startHour, r.startMinute);
        const auto e = BoardSeconds(r.endDate, r.endHour, r.endMinute);
        EXPECT_GT(s, board);
        EXPECT_GT(e, s);
        EXPECT_LT(e, end2025);
        // Whole hours only: the division drops the minutes, so 48 h 59 min agrees with a record of
        // 48. One agreeing record is enough.
        agreeing += (e - s) / 3600 == r.hours;
    }
    EXPECT_GE(agreeing, 1);
    for (const auto& list : {p.firstUses, p.lastUses}) {
        for (std::uint16_t d : list) {
            // A use has a date but no time. Taking the last minute of the day lets a use on the
            // board's own starting day pass.
            EXPECT_GE(BoardSeconds(d, 23, 59), board);
            EXPECT_LT(BoardSeconds(d, 0, 0), end2025);
        }
    }
}

TEST(Profiles, BasicPackIsNotExtended) {
    // Anything but 0 passes, including npos when the prefix does not occur at all.
    EXPECT_NE(BasicProfile().deviceName.rfind("Tavrin1.5V", 0), 0u);
}

// Gives each test a pack file at a path of its own process, removed afterwards. The file is made
// only by Write.
class ProfileFile : public testing::Test {
protected:
    // Each call replaces the earlier text, so a loop of cases can share one path. The stream
    // closes at the end of its statement, before the path is handed to LoadProfile.
    std::string Write(const std::string& text) {
        std::ofstream(path_) << text;
        return path_;
    }
    void TearDown() override { std::filesystem::remove(path_); }

    std::string path_ = (std::filesystem::temp_directory_path() /
                         ("sim-pack-" + std::to_string(::getpid()) + ".pack"))
                            .string();
};

TEST_F(ProfileFile, GoodFileOverridesItsBase) {
    // The doubled backslashes put the characters \x00 into the file itself, so it is LoadProfile
    // that must decode them. Blanks around keys and values, comments and empty lines must be
    // skipped.
    const std::string path = Write(
        "# a test pack\n"
        "\n"
        "base = basic\n"
        "device_name = Tavrin1.5V\\x00\\x00\n"
        "serial_number = \\xFF\\xFF\n"
        "  temperature_c = -10.0  \n"
        "current_ma = -200\n"
        "protection_flags = 0x2C\n"
        "cells = 4100, 3000\n"
        "board_date = 2021-00-00 08:30\n"
        "charge_interval_3 = 48, 2015-03-07 09:05, 2015-03-09 10:04\n"
        "first_uses = 2015-15-31, 0xFFFF\n");
    PackProfile p{};
    std::string error;
    ASSERT_TRUE(LoadProfile(path, p, error)) << error;
    const PackProfile base = BasicProfile();
    // The explicit length keeps the two zero bytes: ten letters and two zeros make 12, where a
    // plain literal would end at the first zero.
    EXPECT_EQ(p.deviceName, std::string("Tavrin1.5V\0\0", 12));
    EXPECT_EQ(p.serialNumber, "\xFF\xFF");
    // Tenths of a kelvin: -10.0 degrees is -100 tenths, and 2731 - 100 = 2631.
    EXPECT_EQ(p.temperatureDeciKelvin, 2631);
    EXPECT_EQ(p.currentMa, -200);
    EXPECT_EQ(p.protectionFlags, 0x2C);
    EXPECT_EQ(p.cellMv[0], 4100);
    EXPECT_EQ(p.cellMv[1], 3000);
    // A list in the file replaces the base's whole list, and places it does not fill become zero.
    EXPECT_EQ(p.cellMv[2], 0);
    // Not given in the file but worked out from the cells: 4100 + 3000.
    EXPECT_EQ(p.packVoltageMv, 7100);
    // Zero month and day are accepted and kept as they are.
    EXPECT_EQ(p.boardDate, (std::array<std::uint8_t, 6>{21, 0, 0, 0, 8, 30}));
    // The record's order differs from the file's: the hours, then minute, hour and date of the
    // start, then the same of the end.
    const ChargeIntervalRecord want{48, 5, 9, PackDate(2015, 3, 7), 4, 10, PackDate(2015, 3, 9)};
    EXPECT_EQ(p.chargeIntervals[3], want);
    EXPECT_EQ(p.firstUses[0], 0x47FF);  // (2015-1980)<<9 | 15<<5 | 31
    // A raw number is taken in place of a date. Month 15 and day 31 above are the largest the
    // packed fields can hold, and need not be a real date.
    EXPECT_EQ(p.firstUses[1], 0xFFFF);
    EXPECT_EQ(p.firstUses[2], 0);
    // Keys not given keep the base's values.
    EXPECT_EQ(p.batteryCode, base.batteryCode);
    EXPECT_EQ(p.cycleCount, base.cycleCount);
    EXPECT_EQ(p.lastUses, base.lastUses);
}

// Each text must fail with an error that has the line number and the key, and must leave the
// profile alone.
TEST_F(ProfileFile, BadLinesAreNamedByNumber) {
    struct Case {
        const char* text;
        const char* expect;  // part of the error
    };
    const Case cases[] = {
        {"base = extended\ncells = 4100, abc\n", ":2: bad value for cells"},
        {"# x\n\nvoltage = 3\n", ":3: unknown key 'voltage'"},
        {"device_name Tavrin\n", ":1: expected key = value"},
        {"cycle_count = 1\nbase = basic\n", ":2: base must be the first key"},
        {"base = fancy\n", ":1: base must be"},
        {"cycle_count = 70000\n", ":1: bad value for cycle_count"},
        {"cells = 1,2,3,4,5,6,7,8,9,10,11\n", ":1: bad value for cells"},
        {"first_uses = 2019-16-01\n", ":1: bad value for first_uses"},
        {"charge_interval_6 = 1, 2019-01-01 00:00, 2019-01-02 00:00\n",
         ":1: unknown key 'charge_interval_6"},
        {"charge_interval_0 = 1, 2019-01-01, 2019-01-02 00:00\n",
         ":1: bad value for charge_interval_0"},
        {"device_name = A\\q\n", ":1: bad value for device_name: bad escape"},
        {"temperature_c = warm\n", ":1: bad value for temperature_c"},
        {"board_date = 1999-01-01 00:00\n", ":1: bad value for board_date"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        PackProfile p = ExtendedProfile();
        // Some texts have a good line before the bad one, such as cycle_count = 1, so a loader
        // that wrote straight into p would be caught by the comparison with this copy.
        const PackProfile before = p;
        std::string error;
        EXPECT_FALSE(LoadProfile(Write(c.text), p, error));
        // The error is searched rather than compared, because the file's path varies from run to
        // run.
        EXPECT_NE(error.find(c.expect), std::string::npos) << error;
        EXPECT_EQ(p, before);  // untouched on failure
    }
}

// The two bare names give the built-in profiles, and the pack files in the source tree must load
// to exactly the same values, so a change to one needs the same change to the other. The loads
// alternate between the two packs, so a value left over from the load before cannot pass.
TEST(ProfileNames, BuiltInNamesShippedFilesAndMissingFiles) {
    PackProfile p{};
    std::string error;
    ASSERT_TRUE(LoadProfile("extended", p, error));
    EXPECT_EQ(p, ExtendedProfile());
    ASSERT_TRUE(LoadProfile("basic", p, error));
    EXPECT_EQ(p, BasicProfile());

    const std::string packs = std::string(BMS_TEST_SOURCE_DIR) + "/src/sim/packs/";
    ASSERT_TRUE(LoadProfile(packs + "extended.pack", p, error)) << error;
    EXPECT_EQ(p, ExtendedProfile());
    ASSERT_TRUE(LoadProfile(packs + "basic.pack", p, error)) << error;
    EXPECT_EQ(p, BasicProfile());

    EXPECT_FALSE(LoadProfile("/nonexistent/x.pack", p, error));
    EXPECT_NE(error.find("/nonexistent/x.pack"), std::string::npos);
}

// A serial client as a program would be one: raw 9600 8N1 on the board's path.
class RawClient {
public:
    // A test that leaves early on a failed ASSERT still gives the terminal back.
    ~RawClient() { Close(); }

    bool Open(const std::string& path) {
        // O_NOCTTY keeps the line from becoming the process's controlling terminal, and O_NONBLOCK
        // makes a read return at once instead of hanging the test.
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            return false;
        }
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        ::cfsetispeed(&t, B9600);
        ::cfsetospeed(&t, B9600);
        // Raw mode comes first, since a terminal's usual handling would echo bytes and turn 0x0D
        // into 0x0A, which breaks binary frames. Then one stop bit, no parity and no hardware flow
        // control; CSIZE is cleared before CS8 is set because it is a mask of several bits.
        t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
        t.c_cflag |= CS8 | CLOCAL | CREAD;
        // The flush drops bytes that were queued before the line was set up.
        return ::tcsetattr(fd_, TCSANOW, &t) == 0 && ::tcflush(fd_, TCIOFLUSH) == 0;
    }
    void Close() {
        if (fd_ >= 0) {
            ::close(fd_);
            // Makes a second Close, such as the destructor's, do nothing rather than close a
            // descriptor that may since have been given to something else.
            fd_ = -1;
        }
    }
    bool Send(const std::vector<std::uint8_t>& bytes) {
        // A partial write counts as a failure; the rest is not sent again.
        return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // Reads until `count` frames are assembled or the time is up; the frames received.
    std::vector<std::vector<std::uint8_t>> ReadFrames(std::size_t count, int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Bytes of an unfinished frame stay in the assembler, so a later call can complete it.
        // With a count of 0 the loop does not run at all.
        while (frames_.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            // Waits in slices of 20 ms so that the deadline is looked at even when nothing
            // arrives.
            if (::poll(&p, 1, 20) <= 0) {
                continue;
            }
            // An event without data, such as a hang-up, ends the wait at once with the frames
            // received so far.
            if ((p.revents & POLLIN) == 0) {
                lastEvents_ = p.revents;
                break;
            }
            std::uint8_t buf[512];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) {
                lastEvents_ = p.revents;
                break;
            }
            raw_.insert(raw_.end(), buf, buf + n);
            assembler_.Feed(buf, static_cast<std::size_t>(n));
        }
        // This can be more than count, since one read may finish several frames. The clear after
        // the move makes sure the next call starts from an empty list.
        auto got = std::move(frames_);
        frames_.clear();
        return got;
    }
    FrameAssembler::Counters Counters() const { return assembler_.counters(); }
    const std::vector<std::uint8_t>& Raw() const { return raw_; }
    short LastEvents() const { return lastEvents_; }
    int Fd() const { return fd_; }

private:
    int fd_ = -1;
    short lastEvents_ = 0;
    std::vector<std::uint8_t> raw_;
    std::vector<std::vector<std::uint8_t>> frames_;
    // Feed calls this for each accepted frame, and the bytes are copied out of the span. The
    // lambda holds this, so a copied or moved client would still fill the old one's list.
    FrameAssembler assembler_{
        [this](std::span<const std::uint8_t> f) { frames_.emplace_back(f.begin(), f.end()); }};
};

// Every request of the set back to back, as one write.
std::vector<std::uint8_t> RequestSetBurst() {
    std::vector<std::uint8_t> burst;
    for (const CycleRequest& r : RequestSet()) {
        const auto f = BuildRequest(r.code, r.index);
        burst.insert(burst.end(), f.begin(), f.end());
    }
    return burst;
}

// The process id in the name keeps parallel runs from replacing each other's links.
std::string LinkPath(const char* name) {
    return (std::filesystem::temp_directory_path() /
            (std::string("sim-") + name + "-" + std::to_string(::getpid())))
        .string();
}

TEST(BoardOnTerminal, AnswersEveryRequestOfARawClient) {
    SimulatedBoard board(ExtendedProfile());
    std::string error;
    ASSERT_TRUE(board.Start(error)) << error;
    RawClient client;
    ASSERT_TRUE(client.Open(board.PortPath()));
    const auto all = RequestSet();
    for (const CycleRequest& r : all) {
        const auto request = BuildRequest(r.code, r.index);
        // One request at a time, waiting for its answer before the next, so a failure names the
        // request that caused it.
        ASSERT_TRUE(client.Send(request));
        const auto frames = client.ReadFrames(1, 2000);
        ASSERT_EQ(frames.size(), 1u) << "code " << int(r.code) << " index " << r.index;
        // The assembler hands on only checked frames; the code must be the request's.
        EXPECT_EQ(frames[0][2], r.code);
        EXPECT_TRUE(CheckFrame(frames[0]));
    }
    // The board's own record must match what was sent, in the same order, with times that never go
    // back; equal times are allowed.
    const auto received = board.ReceivedRequests();
    ASSERT_EQ(received.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(received[i].code, all[i].code);
        EXPECT_EQ(received[i].data, DataOf(BuildRequest(all[i].code, all[i].index)));
        if (i > 0) {
            EXPECT_GE(received[i].steadyNanos, received[i - 1].steadyNanos);
        }
    }
}

TEST(BoardOnTerminal, RequestsBackToBackAreAllAnswered) {
    SimulatedBoard board(BasicProfile());
    std::string error;
    ASSERT_TRUE(board.Start(error)) << error;
    RawClient client;
    ASSERT_TRUE(client.Open(board.PortPath()));
    ASSERT_TRUE(client.Send(RequestSetBurst()));
    // The count is asserted before the loop indexes the frames, and the loop then shows that the
    // answers come in the order of the requests.
    const auto frames = client.ReadFrames(32, 3000);
    ASSERT_EQ(frames.size(), 32u);
    const auto all = RequestSet();
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(frames[i][2], all[i].code);
    }
}

// Runs the same burst against each fault and counts the frames accepted and rejected by the
// client. Rejected frames were sent but damaged; with the silent and the dropping board there is
// nothing to reject.
TEST(BoardOnTerminal, FaultsShapeTheAnswers) {
    struct Case {
        const char* name;
        FaultOptions faults;
        std::size_t wantFrames;
        std::uint64_t wantRejected;
    };
    FaultOptions noisy;
    noisy.splitAnswers = true;
    noisy.noiseBytes = 40;
    noisy.delayMs = 5;
    // A fixed seed gives the noise and splitting a fixed starting point.
    noisy.seed = 7;
    FaultOptions corrupt;
    // A fraction of 1.0 touches each answer, so the result does not hang on chance: 32 rejected
    // and none accepted.
    corrupt.corruptFraction = 1.0;
    FaultOptions silent;
    silent.silent = true;
    FaultOptions dropAll;
    dropAll.dropFraction = 1.0;
    FaultOptions onlyTwo;
    onlyTwo.onlyCodes = {0x09, 0x7E};
    const Case cases[] = {
        {"split, noisy and late", noisy, 32, 0},
        {"corrupt", corrupt, 0, 32},
        {"silent", silent, 0, 0},
        {"all dropped", dropAll, 0, 0},
        {"only two codes", onlyTwo, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedBoard board(ExtendedProfile(), c.faults);
        std::string error;
        ASSERT_TRUE(board.Start(error)) << error;
        RawClient client;
        ASSERT_TRUE(client.Open(board.PortPath()));
        // The board answers one request after the other, so even answers written in pieces
        // never interleave.
        ASSERT_TRUE(client.Send(RequestSetBurst()));
        auto frames = client.ReadFrames(c.wantFrames, 5000);
        // Catches frames beyond the expected number. For the rows that want none the call above
        // returns at once, so these 200 ms are the whole wait, during which the 32 corrupt answers
        // must also arrive.
        const auto extra = client.ReadFrames(1, 200);
        frames.insert(frames.end(), extra.begin(), extra.end());
        std::vector<std::uint8_t> codes;
        for (const auto& f : frames) {
            codes.push_back(f[2]);
        }
        EXPECT_EQ(codes.size(), c.wantFrames);
        EXPECT_EQ(client.Counters().framesRejected, c.wantRejected);
        EXPECT_EQ(board.ReceivedRequests().size(), 32u);  // heard, whatever the answer
        if (c.faults.noiseBytes > 0) {
            // One 0x3A for each answer, so neither the noise nor the data of this pack may contain
            // that byte. With 40 noise bytes to an answer at least 1280 bytes must have come in.
            EXPECT_EQ(std::count(client.Raw().begin(), client.Raw().end(), 0x3A), 32);
            EXPECT_GE(client.Raw().size(), 32u * 40u);
        }
        if (!c.faults.onlyCodes.empty()) {
            EXPECT_EQ(codes, (std::vector<std::uint8_t>{0x09, 0x7E}));
        }
    }
}

TEST(BoardOnTerminal, InjectedBytesReachTheClient) {
    SimulatedBoard board(ExtendedProfile());
    std::string error;
    ASSERT_TRUE(board.Start(error)) << error;
    RawClient client;
    ASSERT_TRUE(client.Open(board.PortPath()));
    const std::vector<std::uint8_t> payload{0x01, 0x02};
    // Code 0x30 gets no answer from AnswerFor, so this frame can only have come from Inject, and
    // the request record must stay empty.
    auto unasked = BuildFrame(0x30, payload);
    board.Inject(unasked);
    const auto frames = client.ReadFrames(1, 2000);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0][2], 0x30);
    EXPECT_TRUE(board.ReceivedRequests().empty());
}

TEST(BoardOnTerminal, LivePackDriftsWithinBounds) {
    PackProfile pack = ExtendedProfile();
    // Three cells start 10 or 20 mV from the limits of 2500 and 4300, so drift without a clamp
    // would soon cross them.
    pack.cellMv = {2510, 2520, 4290, 3700, 3700, 3700, 3700, 3700, 3700, 3700};
    SimulatedBoard board(pack);
    std::string error;
    ASSERT_TRUE(board.Start(error)) << error;
    board.SetLiveDrift(true);
    RawClient client;
    ASSERT_TRUE(client.Open(board.PortPath()));
    std::vector<std::vector<std::uint8_t>> answers;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(client.Send(BuildRequest(0x24, 0)));
        auto f = client.ReadFrames(1, 2000);
        ASSERT_EQ(f.size(), 1u);
        answers.push_back(f[0]);
    }
    // Only the first and last of the twenty answers are compared; neighbours are allowed to be
    // equal.
    EXPECT_NE(answers.front(), answers.back());
    for (const auto& a : answers) {
        // The 14 data bytes are seven cells of two bytes each, which takes in the three placed
        // near the limits.
        for (std::size_t k = 0; k < 7; ++k) {
            EXPECT_GE(U16(a, 2 * k), 2500);
            EXPECT_LE(U16(a, 2 * k), 4300);
        }
    }
    // Without drift the answers stand still.
    board.SetLiveDrift(false);
    ASSERT_TRUE(client.Send(BuildRequest(0x24, 0)));
    const auto first = client.ReadFrames(1, 2000);
    ASSERT_TRUE(client.Send(BuildRequest(0x24, 0)));
    const auto second = client.ReadFrames(1, 2000);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0], second[0]);
}

// Follows one link through unplugging, replugging and stopping: it must be there only while the
// board is plugged in.
TEST(BoardOnTerminal, UnplugHangsUpAndReplugMovesTheLink) {
    const std::string link = LinkPath("replug");
    SimulatedBoard board(ExtendedProfile());
    std::string error;
    ASSERT_TRUE(board.Start(error, link)) << error;
    EXPECT_EQ(board.PortPath(), link);

    RawClient client;
    ASSERT_TRUE(client.Open(link));
    ASSERT_TRUE(client.Send(BuildRequest(0x09, 0)));
    ASSERT_EQ(client.ReadFrames(1, 2000).size(), 1u);

    board.Unplug();
    // The client's line is hung up: poll reports it and a read gives no data.
    pollfd p{client.Fd(), POLLIN, 0};
    // Hang-up and error are reported by poll even though only POLLIN was asked for.
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    EXPECT_NE(p.revents & (POLLHUP | POLLERR), 0);
    std::uint8_t b = 0;
    // End of file (0) and an error (-1) both count as no data.
    EXPECT_LE(::read(client.Fd(), &b, 1), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    RawClient missing;
    EXPECT_FALSE(missing.Open(link));
    client.Close();

    ASSERT_TRUE(board.Replug(error)) << error;
    ASSERT_TRUE(std::filesystem::is_symlink(link));
    // A new client is needed, because the old descriptor stays tied to the terminal that was hung
    // up.
    RawClient again;
    ASSERT_TRUE(again.Open(link));
    ASSERT_TRUE(again.Send(BuildRequest(0x7E, 0)));
    const auto frames = again.ReadFrames(1, 2000);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0][2], 0x7E);

    board.Stop();
    EXPECT_FALSE(std::filesystem::is_symlink(link));
}

TEST(BoardOnTerminal, StartReplacesAStaleLinkAndRefusesASecondStart) {
    const std::string link = LinkPath("stale");
    // Creating a symlink fails if the name is taken, so a leftover is removed first. The new link
    // points nowhere, as one left by a dead process would.
    std::filesystem::remove(link);
    std::filesystem::create_symlink("/nonexistent/tty", link);
    SimulatedBoard board(ExtendedProfile());
    std::string error;
    ASSERT_TRUE(board.Start(error, link)) << error;
    // Reads the link's own target rather than following it, to see that Start put a new one in
    // place.
    EXPECT_NE(std::filesystem::read_symlink(link), "/nonexistent/tty");
    // The second start must fail while the board is running, and must say why.
    EXPECT_FALSE(board.Start(error, link));
    EXPECT_FALSE(error.empty());
    board.Stop();
    board.Stop();  // twice is harmless
}

TEST(BoardOnTerminal, IdleBoardWithoutClientDoesNotSpin) {
    SimulatedBoard board(ExtendedProfile());
    std::string error;
    ASSERT_TRUE(board.Start(error)) << error;
    // A client comes and goes; the board must then wait quietly, not read EIO in a loop.
    {
        RawClient client;
        ASSERT_TRUE(client.Open(board.PortPath()));
    }
    // This clock counts processor time for all threads of the process, and the sleeping test
    // thread adds almost none. A loop that spun through the 500 ms would use about 0.5 s, twice
    // the limit.
    const std::clock_t before = std::clock();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double cpuSeconds = double(std::clock() - before) / CLOCKS_PER_SEC;
    EXPECT_LT(cpuSeconds, 0.25);
    RawClient later;
    ASSERT_TRUE(later.Open(board.PortPath()));
    // Being quiet is not enough: the board must still notice a new client and answer it.
    ASSERT_TRUE(later.Send(BuildRequest(0x08, 0)));
    EXPECT_EQ(later.ReadFrames(1, 2000).size(), 1u);
}

}  // namespace
