// The recorder against the faults a watch meets over months: another process holding the
// write lock, a full disk that is freed again, a clock that is not set, old readings.

#include "history/Recorder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HistoryTestSupport.h"
#include "history/ClockTrust.h"
#include "history/HistoryStore.h"
#include "history/IsoTime.h"

namespace bms::history {
namespace {

using namespace std::chrono_literals;

// The test thread sets this time while the recorder's own thread reads it, so the value is atomic.
// Time stands still between calls of Set, however long a test sleeps or waits.
class SettableClock final : public Clock {
public:
    explicit SettableClock(std::int64_t now) : now_(now) {}
    std::int64_t Now() const override { return now_; }
    int TimeZoneBiasMinutes() const override { return 0; }
    void Set(std::int64_t now) { now_ = now; }

private:
    std::atomic<std::int64_t> now_;
};

// What the recorder handed on and said, as its thread gave them.
class Collected {
public:
    // The callback keeps a pointer to this object, so a Collected has to outlive the recorder it
    // is given to. Readings are appended batch after batch, which keeps the order in which they
    // were handed on.
    Recorder::HandOn HandOn() {
        return [this](std::vector<Reading>&& readings) {
            std::lock_guard lock(mutex_);
            for (Reading& reading : readings) {
                handed_.push_back(std::move(reading));
            }
            changed_.notify_all();
        };
    }
    Recorder::MessageSink Say() {
        return [this](const std::string& text) {
            std::lock_guard lock(mutex_);
            said_.push_back(text);
            changed_.notify_all();
        };
    }
    // Waits (bounded) until what was collected satisfies done.
    bool WaitFor(const std::function<bool(const std::vector<Reading>&,
                                          const std::vector<std::string>&)>& done,
                 std::chrono::seconds limit = 30s) {
        // The condition is checked before the first sleep, so one that already holds returns at
        // once; a timeout returns false. done runs with mutex_ held and must not call Handed() or
        // Said(), which would lock it again.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return done(handed_, said_); });
    }
    // The count covers everything since the test began, not since the last wait: after
    // WaitForHanded(1), five more readings are awaited with 6.
    bool WaitForHanded(std::size_t count, std::chrono::seconds limit = 30s) {
        return WaitFor([count](const auto& handed, const auto&) { return handed.size() >= count; },
                       limit);
    }
    // An earlier message with this start satisfies the wait too. To wait for a second one, use
    // WaitFor and compare Count with 2, as the clock test does.
    bool WaitForSaid(const std::string& start) {
        return WaitFor([&start](const auto&, const auto& said) { return Count(said, start) > 0; });
    }
    // Returns a copy taken under the lock, so a test can walk through it while the recorder's
    // thread goes on adding.
    std::vector<Reading> Handed() {
        std::lock_guard lock(mutex_);
        return handed_;
    }
    std::vector<std::string> Said() {
        std::lock_guard lock(mutex_);
        return said_;
    }
    static std::size_t Count(const std::vector<std::string>& said, const std::string& start) {
        std::size_t n = 0;
        for (const std::string& line : said) {
            // Searching backwards from position 0 can match at the very start only, so this is a
            // prefix test: text that varies after the start, such as an error or a number, does
            // not matter.
            n += line.rfind(start, 0) == 0 ? 1 : 0;
        }
        return n;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Reading> handed_;
    std::vector<std::string> said_;
};

// The reading's place in the test's sequence travels in its cycle count.
Reading Numbered(std::int64_t time, int n) {
    Reading reading = test::FullReading(time, "PACK-1");
    reading.cycleCount = n;
    return reading;
}

// A reading without a cycle count becomes -1, which is in none of the expected sequences, so it
// fails the comparison instead of vanishing from it.
std::vector<int> NumbersOf(const std::vector<Reading>& readings) {
    std::vector<int> numbers;
    for (const Reading& reading : readings) {
        numbers.push_back(reading.cycleCount.value_or(-1));
    }
    return numbers;
}

// Both ends are included: Sequence(3, 4) gives 3 and 4. A to below from gives an empty list.
std::vector<int> Sequence(int from, int to) {
    std::vector<int> numbers;
    for (int n = from; n <= to; ++n) {
        numbers.push_back(n);
    }
    return numbers;
}

// Reads the file through a store of its own, so it shows what was really committed and not what
// the recorder holds in memory. A failure to open or query is reported here and gives an empty
// list, so the caller's comparison goes on without a crash.
std::vector<Reading> Stored(const std::string& path) {
    auto store = HistoryStore::Open(path);
    EXPECT_TRUE(store) << store.error();
    if (!store) {
        return {};
    }
    auto readings = store->Query(ReadingFilter{});
    EXPECT_TRUE(readings) << readings.error();
    return readings ? *readings : std::vector<Reading>{};
}

// A trusted "now": well after the build date.
std::int64_t Later() {
    // 400 days of 86400 s are 34560000 s. The margin leaves room for tests that go back from here,
    // by an hour or by ten days, and still stay after the build date.
    return ClockTrust::BuildTime() + 400 * 86400;
}

// Each test makes its recorder as a local variable, so the recorder is gone before got_, which its
// callbacks write to, and before the folder that holds its file.
class RecorderTest : public ::testing::Test {
protected:
    RecorderSettings Settings() {
        RecorderSettings settings;
        settings.path = folder_.File("history.sqlite3");
        return settings;
    }

    test::TempFolder folder_;
    Collected got_;
};

// Twenty readings 500 ms apart take 10 s, so submitting outlasts the 8 s lock: some readings
// arrive while the file is locked and some after it is free.
TEST_F(RecorderTest, AForeignWriteLockOfEightSecondsIsWaitedOutAndEveryReadingRecordedInOrder) {
    const RecorderSettings settings = Settings();
    ASSERT_TRUE(HistoryStore::Open(settings.path));  // the file exists before the lock
    SettableClock clock(Later());
    Recorder recorder(settings, clock, got_.HandOn(), got_.Say());
    recorder.Start();
    ASSERT_TRUE(recorder.WaitOpened());

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(settings.path.c_str(), &other), SQLITE_OK);
    // IMMEDIATE takes the write lock at once. A plain BEGIN would take it at the first write, and
    // this transaction writes nothing, so it would hold nobody up.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // The other process's transaction is what lasts 8 s; readings keep coming meanwhile.
    std::thread holder([other] {
        std::this_thread::sleep_for(8s);
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    });
    const int count = 20;
    for (int n = 0; n < count; ++n) {
        recorder.Submit(Numbered(Later() + n, n));
        std::this_thread::sleep_for(500ms);  // readings arriving, not a wait for a result
    }
    // The holder uses the connection until its COMMIT returns, so it must end before the
    // connection is closed.
    holder.join();
    sqlite3_close(other);
    ASSERT_TRUE(got_.WaitForHanded(count));
    recorder.Stop();

    const std::vector<Reading> handed = got_.Handed();
    EXPECT_EQ(NumbersOf(handed), Sequence(0, count - 1));
    for (const Reading& reading : handed) {
        // An id of 0 marks a reading handed on before it was stored, as the full disk test shows.
        // Here the recorder is expected to wait for the lock instead.
        EXPECT_NE(reading.id, 0) << "handed on unrecorded: " << *reading.cycleCount;
    }
    EXPECT_EQ(NumbersOf(Stored(settings.path)), Sequence(0, count - 1));
    // A lock that is waited out is no fault to report, so not one message is expected.
    EXPECT_EQ(got_.Said(), std::vector<std::string>{});
}

// A VFS over the system's default one whose writes fail as on a full disk while full is set.
namespace fullvfs {

// Set by the test thread and read in xWrite on whichever thread writes. The VFS and its method
// table below are globals because SQLite keeps the pointers it is given for as long as they are in
// use.
std::atomic<bool> full{false};
sqlite3_vfs* real = nullptr;
sqlite3_vfs vfs;
sqlite3_io_methods methods;

// base has to be the first member: SQLite hands back a pointer to it, and Inner() casts that to
// the whole File. The real VFS's file object lies directly behind this struct in the same memory.
struct File {
    sqlite3_file base;
    sqlite3_file* inner;
};

sqlite3_file* Inner(sqlite3_file* file) {
    return reinterpret_cast<File*>(file)->inner;
}

// Copies the default VFS and replaces its name, file size and open function. A connection keeps
// the VFS it was opened with, so this must run before the recorder opens its file.
void Install() {
    real = sqlite3_vfs_find(nullptr);
    vfs = *real;
    vfs.zName = "bms-test-full";
    // SQLite allocates szOsFile bytes per open file, so the size covers the wrapper and the real
    // file object behind it. With less, the real xOpen would write past the end.
    vfs.szOsFile = static_cast<int>(sizeof(File)) + real->szOsFile;
    vfs.xOpen = [](sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                   int* outFlags) {
        auto* wrapper = reinterpret_cast<File*>(file);
        // SQLite may call xClose even after a failed open if pMethods is set. It stays null until
        // the real open has succeeded, so a file that did not open is not closed through the
        // wrapper.
        wrapper->base.pMethods = nullptr;
        wrapper->inner =
            reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + sizeof(File));
        const int rc = real->xOpen(real, name, wrapper->inner, flags, outFlags);
        if (rc == SQLITE_OK) {
            wrapper->base.pMethods = &methods;
        }
        return rc;
    };
    methods = {};
    // Version 2 includes the shared memory methods that write-ahead logging needs, but not the
    // memory mapping of version 3, so SQLite does not look for xFetch and xUnfetch, which are left
    // null.
    methods.iVersion = 2;
    methods.xClose = [](sqlite3_file* f) { return Inner(f)->pMethods->xClose(Inner(f)); };
    methods.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
        return Inner(f)->pMethods->xRead(Inner(f), b, n, o);
    };
    methods.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
        // The failure comes before the real write, so no part of the data reaches the file. It
        // hits whatever file was opened through this VFS, journals included, while reads, locks
        // and truncation go on working.
        return full ? SQLITE_FULL : Inner(f)->pMethods->xWrite(Inner(f), b, n, o);
    };
    methods.xTruncate = [](sqlite3_file* f, sqlite3_int64 s) {
        return Inner(f)->pMethods->xTruncate(Inner(f), s);
    };
    methods.xSync = [](sqlite3_file* f, int flags) {
        return Inner(f)->pMethods->xSync(Inner(f), flags);
    };
    methods.xFileSize = [](sqlite3_file* f, sqlite3_int64* s) {
        return Inner(f)->pMethods->xFileSize(Inner(f), s);
    };
    methods.xLock = [](sqlite3_file* f, int l) { return Inner(f)->pMethods->xLock(Inner(f), l); };
    methods.xUnlock = [](sqlite3_file* f, int l) {
        return Inner(f)->pMethods->xUnlock(Inner(f), l);
    };
    methods.xCheckReservedLock = [](sqlite3_file* f, int* r) {
        return Inner(f)->pMethods->xCheckReservedLock(Inner(f), r);
    };
    methods.xFileControl = [](sqlite3_file* f, int op, void* arg) {
        return Inner(f)->pMethods->xFileControl(Inner(f), op, arg);
    };
    methods.xSectorSize = [](sqlite3_file* f) { return Inner(f)->pMethods->xSectorSize(Inner(f)); };
    methods.xDeviceCharacteristics = [](sqlite3_file* f) {
        return Inner(f)->pMethods->xDeviceCharacteristics(Inner(f));
    };
    methods.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** p) {
        return Inner(f)->pMethods->xShmMap(Inner(f), page, size, extend, p);
    };
    methods.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
        return Inner(f)->pMethods->xShmLock(Inner(f), offset, n, flags);
    };
    methods.xShmBarrier = [](sqlite3_file* f) { Inner(f)->pMethods->xShmBarrier(Inner(f)); };
    methods.xShmUnmap = [](sqlite3_file* f, int deleteFlag) {
        return Inner(f)->pMethods->xShmUnmap(Inner(f), deleteFlag);
    };
    // The 1 makes this the default VFS, so connections opened without naming one go through it,
    // with no change to the store's code.
    sqlite3_vfs_register(&vfs, 1);
}

// Connections opened through the VFS must be closed first. That is why the tests keep the recorder
// in an inner block that ends before this call. Registering the real VFS again with 1 makes it the
// default once more.
void Remove() {
    sqlite3_vfs_unregister(&vfs);
    sqlite3_vfs_register(real, 1);
}

}  // namespace fullvfs

TEST_F(RecorderTest, AFullDiskThatIsFreedGetsEveryReadingInOrderAndIsSaidOnceEachWay) {
    fullvfs::Install();
    {
        const RecorderSettings settings = Settings();
        SettableClock clock(Later());
        Recorder recorder(settings, clock, got_.HandOn(), got_.Say());
        recorder.Start();
        ASSERT_TRUE(recorder.WaitOpened());
        recorder.Submit(Numbered(Later(), 0));
        // Reading 0 has to be through before the disk fills, or it might not be recorded in time
        // and its id, checked below, could be 0.
        ASSERT_TRUE(got_.WaitForHanded(1));

        fullvfs::full = true;
        for (int n = 1; n <= 5; ++n) {
            recorder.Submit(Numbered(Later() + n, n));
        }
        // While the disk is full the readings go on, unrecorded, so that printing goes on.
        ASSERT_TRUE(got_.WaitForHanded(6));
        ASSERT_TRUE(got_.WaitForSaid("The history file cannot be written: "));
        // Three more readings arrive when the fault has already been reported; they must not bring
        // a second message, which the count of two at the end checks.
        for (int n = 6; n <= 8; ++n) {
            recorder.Submit(Numbered(Later() + n, n));
        }
        ASSERT_TRUE(got_.WaitForHanded(9));
        fullvfs::full = false;
        // Nothing is submitted between freeing the disk and this wait, so the recorder has to try
        // again by itself.
        ASSERT_TRUE(got_.WaitForSaid("The history file is written again"));
        recorder.Submit(Numbered(Later() + 9, 9));
        ASSERT_TRUE(got_.WaitForHanded(10));
        const Recorder::Totals totals = recorder.Stop();
        EXPECT_EQ(totals.dropped, 0u);
        EXPECT_EQ(totals.unrecorded, 0u);

        const std::vector<Reading> handed = got_.Handed();
        EXPECT_EQ(NumbersOf(handed), Sequence(0, 9));
        EXPECT_NE(handed.front().id, 0);
        // Reading 1 was handed on during the fault, before it had an id. It is stored later but
        // not handed on a second time, since the sequence above holds each number once.
        EXPECT_EQ(handed[1].id, 0);
        EXPECT_NE(handed.back().id, 0);
        EXPECT_EQ(NumbersOf(Stored(settings.path)), Sequence(0, 9));
        const std::vector<std::string> said = got_.Said();
        EXPECT_EQ(said.size(), 2u);
        EXPECT_EQ(Collected::Count(said, "The history file cannot be written: "), 1u);
        // The 8 are the readings 1 to 5 and 6 to 8 that waited in memory; reading 9 was submitted
        // after the message.
        EXPECT_EQ(Collected::Count(said, "The history file is written again: 8 readings"), 1u)
            << said.back();
    }
    fullvfs::Remove();
}

TEST_F(RecorderTest, ReadingsPastTheMemoryBoundAreDroppedOldestFirstButStillHandedOn) {
    RecorderSettings settings = Settings();
    ASSERT_TRUE(HistoryStore::Open(settings.path));
    // With room for two, the five readings below push out 0, 1 and 2; 3 and 4 are left to be
    // written once the disk is free.
    settings.memoryCapacity = 2;
    fullvfs::Install();
    {
        SettableClock clock(Later());
        Recorder recorder(settings, clock, got_.HandOn(), got_.Say());
        recorder.Start();
        ASSERT_TRUE(recorder.WaitOpened());
        // Set after the file is open, so that the fault strikes recording and not opening.
        fullvfs::full = true;
        for (int n = 0; n < 5; ++n) {
            recorder.Submit(Numbered(Later() + n, n));
        }
        ASSERT_TRUE(got_.WaitForHanded(5));
        ASSERT_TRUE(got_.WaitForSaid("Too many readings wait for the history file: the oldest "));
        fullvfs::full = false;
        ASSERT_TRUE(got_.WaitForSaid("The history file is written again: 2 readings"));
        const Recorder::Totals totals = recorder.Stop();
        EXPECT_EQ(totals.dropped, 3u);
        EXPECT_EQ(totals.unrecorded, 0u);
        EXPECT_EQ(NumbersOf(got_.Handed()), Sequence(0, 4));
        EXPECT_EQ(NumbersOf(Stored(settings.path)), Sequence(3, 4));
        // Three readings are dropped, but they are reported once.
        EXPECT_EQ(Collected::Count(got_.Said(), "Too many readings"), 1u);
    }
    fullvfs::Remove();
}

// A file system of its own, small enough to fill: mounting needs root (CI runs as root).
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::filesystem::path& at) : path_(at) {
        std::filesystem::create_directory(path_);
        // 8 MB leaves room above the test's floor of 4 MB to start with, and the ballast then
        // takes the free space down to about 2 MB.
        if (mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=8m") == 0) {
            mounted_ = true;
        } else {
            // errno is read straight after mount, before another call can change it.
            error_ = std::strerror(errno);
        }
    }
    ~SmallFileSystem() {
        if (mounted_) {
            // MNT_DETACH takes the mount out of the folder tree at once, even if a file in it is
            // still open, so the temporary folder can be removed afterwards.
            umount2(path_.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    std::uint64_t Free() const {
        // Zeroed first, so a failed statvfs counts as no free space and the loop that writes the
        // ballast ends.
        struct statvfs info {};
        statvfs(path_.c_str(), &info);
        return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    }

private:
    std::filesystem::path path_;
    bool mounted_ = false;
    std::string error_;
};

TEST_F(RecorderTest, RecordingPausesBelowTheFreeSpaceFloorAndResumesWhenThereIsRoom) {
    SmallFileSystem disk(folder_.path() / "small");
    if (!disk.mounted()) {
        // Without the right to mount, the test is skipped and does not fail.
        GTEST_SKIP() << "cannot mount a small file system here: " << disk.error();
    }
    RecorderSettings settings = Settings();
    settings.path = (folder_.path() / "small" / "history.sqlite3").string();
    settings.freeSpaceFloor = 4 * 1024 * 1024;
    {
        SettableClock clock(Later());
        Recorder recorder(settings, clock, got_.HandOn(), got_.Say());
        recorder.Start();
        ASSERT_TRUE(recorder.WaitOpened());
        recorder.Submit(Numbered(Later(), 0));
        ASSERT_TRUE(got_.WaitForHanded(1));

        // Leaves about 2 MB free, below the floor.
        const std::string ballast = (folder_.path() / "small" / "ballast").string();
        {
            std::ofstream out(ballast, std::ios::binary);
            const std::string block(64 * 1024, 'x');
            // A block is written only while more than 2 MiB plus that block is free, that is, more
            // than 2162688 bytes, so the loop stops just above 2 MiB and does not fill the disk.
            while (disk.Free() > 2 * 1024 * 1024 + block.size()) {
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
                // Without the flush, bytes would wait in the stream's buffer and Free() would not
                // see them yet.
                out.flush();
            }
        }
        for (int n = 1; n <= 3; ++n) {
            recorder.Submit(Numbered(Later() + n, n));
        }
        ASSERT_TRUE(got_.WaitForSaid("Recording pauses: "));
        ASSERT_TRUE(got_.WaitForHanded(4));  // printing goes on meanwhile

        std::filesystem::remove(ballast);
        recorder.Submit(Numbered(Later() + 4, 4));
        ASSERT_TRUE(got_.WaitForSaid("Recording resumes"));
        ASSERT_TRUE(got_.WaitForHanded(5));
        const Recorder::Totals totals = recorder.Stop();
        EXPECT_EQ(totals.dropped, 0u);
        EXPECT_EQ(totals.unrecorded, 0u);
    }
    // The small file system is still mounted here, because disk is declared outside the block that
    // ends the recorder. Readings 1 to 3, held during the pause, come before 4.
    EXPECT_EQ(NumbersOf(Stored(settings.path)), Sequence(0, 4));
    const std::vector<std::string> said = got_.Said();
    EXPECT_EQ(said.size(), 2u);
    EXPECT_EQ(Collected::Count(said, "Recording pauses: "), 1u);
    EXPECT_EQ(Collected::Count(said, "Recording resumes"), 1u);
}

TEST_F(RecorderTest, ReadingsOfAClockNotToBeTrustedAreHeldAndStampedOnceItIs) {
    const RecorderSettings settings = Settings();
    // 1970, as a computer without a real-time clock starts.
    SettableClock clock(100000);
    Recorder recorder(settings, clock, got_.HandOn(), got_.Say());
    recorder.Start();
    ASSERT_TRUE(recorder.WaitOpened());
    for (int n = 0; n < 3; ++n) {
        // The stamps are 100000, 100003 and 100006, early on 2 January 1970; they must not end up
        // in the file.
        recorder.Submit(Numbered(100000 + 3 * n, n));
    }
    ASSERT_TRUE(
        got_.WaitForSaid("The system clock is not set; readings are kept and stamped when it is."));
    EXPECT_EQ(got_.Handed().size(), 0u);  // held, whatever the moment looked at

    const std::int64_t set = Later();
    clock.Set(set);
    // No reading is submitted after the clock is set, so the recorder has to notice the change by
    // itself.
    ASSERT_TRUE(got_.WaitForHanded(3));
    std::vector<Reading> handed = got_.Handed();
    EXPECT_EQ(NumbersOf(handed), Sequence(0, 2));
    std::int64_t previous = 0;
    for (const Reading& reading : handed) {
        EXPECT_NE(reading.id, 0);
        EXPECT_LE(reading.time, set);
        EXPECT_GE(reading.time, set - 60);  // its monotonic age, not the 1970 stamp
        EXPECT_GE(reading.time, previous);
        // The offset must belong to the new time; one kept from the 1970 stamp could differ, for
        // instance by daylight saving.
        EXPECT_EQ(reading.utcOffset, LocalUtcOffset(reading.time));
        previous = reading.time;
    }

    // A clock stepped back an hour, below what the file holds, is not trusted either.
    clock.Set(set - 3600);
    // An hour back is still almost 400 days past the build date, so the build date alone would let
    // this clock pass. The times already in the file are what rule it out.
    recorder.Submit(Numbered(set - 3600, 3));
    // WaitForSaid would return at once on the first message of this kind, so the second one is
    // counted.
    ASSERT_TRUE(got_.WaitFor([](const auto&, const auto& said) {
        return Collected::Count(said, "The system clock is not set") == 2;
    }));
    EXPECT_EQ(got_.Handed().size(), 3u);
    clock.Set(set + 10);
    ASSERT_TRUE(got_.WaitForHanded(4));
    recorder.Stop();
    handed = got_.Handed();
    // The stamp is the new time, set + 10, less the reading's age, so it reaches set as long as
    // the reading waited no more than 10 s.
    EXPECT_GE(handed.back().time, set);
    EXPECT_EQ(NumbersOf(Stored(settings.path)), Sequence(0, 3));
}

TEST_F(RecorderTest, AcknowledgementsLeaveTheOutboxInTheNextCommitOfReadings) {
    const RecorderSettings settings = Settings();
    SettableClock clock(Later());
    std::mutex mutex;
    std::vector<std::int64_t> written;
    Recorder recorder(settings, clock, got_.HandOn(), got_.Say());
    // The sink writes to mutex and written, which are declared before the recorder and so outlive
    // it. It is set before Start, so it is in place for the first commit.
    recorder.SetAcknowledgedSink([&](const std::vector<std::int64_t>& ids) {
        std::lock_guard lock(mutex);
        written.insert(written.end(), ids.begin(), ids.end());
    });
    recorder.PublishFromStore();
    recorder.Start();
    ASSERT_TRUE(recorder.WaitOpened());
    for (int n = 0; n < 3; ++n) {
        recorder.Submit(Numbered(Later() + n, n));
    }
    ASSERT_TRUE(got_.WaitForHanded(3));
    std::vector<std::int64_t> ids;
    for (const Reading& reading : got_.Handed()) {
        ids.push_back(reading.id);
    }

    // Acknowledged readings leave the outbox with the recorder's next commit, and are told.
    auto reader = HistoryStore::OpenReadOnly(settings.path);
    ASSERT_TRUE(reader) << reader.error();
    ASSERT_EQ(*reader->UnpublishedCount(), 3);
    // Leaving out the middle id shows that acknowledgements work by single id and not as "all up
    // to this one".
    ASSERT_TRUE(recorder.Acknowledge({ids[0], ids[2]}));
    // This reading brings about the commit that carries the two acknowledgements to the file.
    recorder.Submit(Numbered(Later() + 3, 3));
    ASSERT_TRUE(got_.WaitForHanded(4));
    // The sink does not notify got_, so the test polls. After 30 s it gives up, and the comparison
    // below reports what is absent.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(mutex);
            if (written.size() == 2) {
                break;
            }
        }
        // Sleeps outside the locked block, so that the sink can take the mutex in between.
        std::this_thread::sleep_for(20ms);
    }
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(written, (std::vector<std::int64_t>{ids[0], ids[2]}));
    }
    const auto waiting = reader->Unpublished(0, 10);
    ASSERT_TRUE(waiting) << waiting.error();
    // Of the readings 0 to 3, 0 and 2 were acknowledged; 1 and the new 3 still wait.
    EXPECT_EQ(NumbersOf(*waiting), (std::vector<int>{1, 3}));

    recorder.Stop();
    // Once stopped the recorder takes no more: the publisher writes them itself.
    EXPECT_FALSE(recorder.Acknowledge({ids[1]}));
}

TEST_F(RecorderTest, RetentionDeletesOldRawReadingsAtStart) {
    RecorderSettings settings = Settings();
    const std::int64_t now = Later();
    {
        auto store = HistoryStore::Open(settings.path);
        ASSERT_TRUE(store) << store.error();
        std::vector<Reading> readings;
        // Reading 2 lies at now - 863880 s and reading 3 at now - 86220 s. Five days are 432000 s,
        // so the limit falls well between the two groups and a few seconds either way do not
        // matter.
        for (int n = 0; n < 6; ++n) {
            // Three of ten days ago, three of yesterday.
            readings.push_back(Numbered(now - (n < 3 ? 10 : 1) * 86400 + n * 60, n));
        }
        ASSERT_TRUE(store->AppendAll(readings));
    }
    settings.keepDays = 5;
    SettableClock clock(now);
    Recorder recorder(settings, clock, got_.HandOn(), got_.Say());
    recorder.Start();
    ASSERT_TRUE(recorder.WaitOpened());
    // Opening the file does not show that the old readings are gone, and their removal gives no
    // message, so the file is looked at until three are left or 30 s have passed.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (Stored(settings.path).size() != 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    recorder.Stop();
    // Checks which three are left, not just how many: the ones of yesterday.
    EXPECT_EQ(NumbersOf(Stored(settings.path)), Sequence(3, 5));
    EXPECT_EQ(got_.Said(), std::vector<std::string>{});
}

}  // namespace
}  // namespace bms::history
