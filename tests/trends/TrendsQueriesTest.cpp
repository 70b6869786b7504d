// The Trends window's query thread: a newer load supersedes an older one, the window's
// thread never waits on the history, and a window closed while a query runs drops its answer.

#include <QLineSeries>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "WindowTestSupport.h"
#include "trends/QueryThread.h"
#include "trends/TrendsWindow.h"

namespace bms::trends::test {
namespace {

using app::test::WaitUntil;
using history::ChartSeries;
using history::Reading;
using testsupport::EnsureApplication;

// The fixed time the window under test reads through setup.now. It makes the start of a range an
// exact value: a week asks for readings since kNow - 604800, which a test can compare without
// tolerance.
constexpr std::int64_t kNow = 1'750'000'000;
// Bounds the waits inside the gate, the source and the jobs, so a failing test ends instead of
// hanging. The closing tests demand less than half of it, 10 s, so a query that merely ran out its
// 20 s cannot pass for one told to stop.
constexpr auto kDeadline = std::chrono::seconds(20);

// A door the query thread waits at until the test opens it (or the deadline passes).
class Gate {
public:
    void Open() {
        {
            // The flag changes under the mutex. Otherwise a waiter could find it false, miss the
            // notification and then sleep until the deadline.
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    // The predicate makes spurious wakeups harmless and lets a caller straight through once the
    // gate is open, as it is not closed again. Whether the wait timed out is not reported: the
    // caller goes on either way.
    void Pass() {
        std::unique_lock lock(mutex_);
        opened_.wait_for(lock, kDeadline, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Five posts queue up behind a job held at the gate. Refresh 2 replaces refresh 1 and is itself
// replaced by refresh 3, while both Keep jobs stay. Refresh 3 runs where it was posted, between
// keep 1 and keep 2, not in the place of the refresh it replaced.
TEST(TrendsQueryThread, ARefreshGivesWayToANewerOneAndStopEndsTheJobRunning) {
    QueryThread queries;
    Gate gate;
    std::mutex mutex;
    std::vector<std::string> ran;
    // The returned job copies the name, because the parameter is gone by the time the query thread
    // runs it. The mutex and the list are captured by reference and have to outlive the job.
    const auto job = [&](std::string name) {
        return [&, name] {
            const std::lock_guard lock(mutex);
            ran.push_back(name);
        };
    };
    // Holds the query thread until the five posts below are made. Without it a refresh could run
    // before the next one came to replace it.
    queries.Post(QueryThread::Kind::Keep, [&] { gate.Pass(); });
    queries.Post(QueryThread::Kind::Refresh, job("refresh 1"));
    queries.Post(QueryThread::Kind::Refresh, job("refresh 2"));
    queries.Post(QueryThread::Kind::Keep, job("keep 1"));
    queries.Post(QueryThread::Kind::Refresh, job("refresh 3"));
    queries.Post(QueryThread::Kind::Keep, job("keep 2"));
    gate.Open();
    // Three names are expected of five posts, as a replaced refresh leaves no entry. The gate's
    // job notes nothing either.
    const auto all = [&] {
        const std::lock_guard lock(mutex);
        return ran.size() == 3;
    };
    ASSERT_TRUE(WaitUntil(all, 5000));

    // A job that goes on until told; Stop tells it and waits; later posts never run.
    std::atomic<bool> running{false};
    // Ends on the stop flag or at the deadline, and the text it notes tells which of the two it
    // was.
    queries.Post(QueryThread::Kind::Keep, [&] {
        running = true;
        const auto until = std::chrono::steady_clock::now() + kDeadline;
        while (!queries.stopping() && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
        const std::lock_guard lock(mutex);
        ran.push_back(queries.stopping() ? "told to stop" : "deadline");
    });
    // Stop has to meet a job that is already running. Called earlier, it would not show that a
    // running job is told.
    ASSERT_TRUE(WaitUntil([&] { return running.load(); }, 5000));
    queries.Stop();
    queries.Post(QueryThread::Kind::Keep, job("after stop"));
    const std::lock_guard lock(mutex);
    // Read straight after Stop, so the last entry also proves that Stop waited for the job to
    // finish its final lines.
    EXPECT_EQ(ran, (std::vector<std::string>{"keep 1", "refresh 3", "keep 2", "told to stop"}));
}

// A history that answers each query only once its gate is open, and notes what it was asked.
class GatedSource final : public TrendsSource {
public:
    // Enter comes before the gate, so a test can see that a load has reached the source while it
    // is still held there. The load is noted after the gate, which makes charts() a list of the
    // loads answered, in order.
    history::Result<history::ChartData> Chart(const std::string& serialNumber,
                                              std::optional<std::int64_t> since,
                                              std::optional<std::int64_t>, int) override {
        Enter();
        gate.Pass();
        history::ChartData chart;
        chart.since = since.value_or(kNow - 100);
        chart.until = kNow;
        chart.series[static_cast<std::size_t>(ChartSeries::PackVoltage)].push_back({kNow, 36000});
        chart.readings = 1;
        chart.lastId = 7;
        // Taken after the gate and not before it: held while waiting there, the lock would block
        // Asked() on the window's thread.
        const std::lock_guard lock(mutex_);
        charts_.push_back({serialNumber, since});
        return chart;
    }
    history::Result<std::vector<Reading>> Readings(const history::ReadingFilter&) override {
        return std::vector<Reading>{};
    }
    history::Result<std::vector<Reading>> ReadingsAfter(std::int64_t afterId,
                                                        const std::string&) override {
        // Not gated. The id is noted to show from where the window follows, and the empty answer
        // adds no points.
        Enter();
        const std::lock_guard lock(mutex_);
        follows_.push_back(afterId);
        return std::vector<Reading>{};
    }
    history::Result<std::optional<std::string>> LastSerialNumber() override {
        return std::optional<std::string>("PACK-A");
    }
    history::Result<std::optional<Reading>> LatestReading(const std::string&) override {
        return std::optional<Reading>{};
    }
    // Writes nothing; goes on until told to give up.
    history::Status ExportCsv(const std::string&, const history::ReadingFilter&,
                              const std::function<bool()>& goOn) override {
        exporting_ = true;
        const auto until = std::chrono::steady_clock::now() + kDeadline;
        while (goOn() && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
        const std::lock_guard lock(mutex_);
        // Asks once more after the loop, which tells a stop from a deadline that passed: goOn is
        // still true in the second case.
        exportAbandoned_ = !goOn();
        return history::Status::Fail("abandoned");
    }

    history::Result<std::vector<history::PackSummary>> ListPacks() override {
        return std::vector<history::PackSummary>{};
    }
    // Goes on until let through or told to give up.
    history::Result<service::PackReview> Review(const std::string& serialNumber,
                                                std::optional<std::int64_t>,
                                                std::optional<std::int64_t>, bool,
                                                const std::function<bool()>& goOn) override {
        reviewing_ = true;
        const auto until = std::chrono::steady_clock::now() + kDeadline;
        // With reviewsLetThrough at its default the loop ends at once. Set to false, the review
        // goes on until goOn says no or the deadline passes.
        while (goOn() && !reviewsLetThrough && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
        const std::lock_guard lock(mutex_);
        reviewAbandoned_ = !goOn();
        if (reviewAbandoned_) {
            return history::Status::Fail("abandoned");
        }
        service::PackReview review;
        review.serialNumber = serialNumber;
        return review;
    }
    history::Status SetPackDescription(const history::PackDescription&) override {
        return history::Status::Ok();
    }
    history::Status AddVisitEdit(const std::string&, const history::VisitEdit&) override {
        return history::Status::Ok();
    }
    history::Status SetVisitChoice(const std::string&,
                                   const std::optional<history::VisitChoice>&) override {
        return history::Status::Ok();
    }
    history::Result<service::ReportContent> ReportContent(
        const std::string&, std::optional<std::int64_t>, std::optional<std::int64_t>,
        const service::Workshop&, const std::string&, std::int64_t, std::int32_t) override {
        return history::Status::Fail("no report in this test");
    }
    history::Result<std::int64_t> StoreIssuedReport(history::IssuedReport&) override {
        return history::Status::Fail("no report in this test");
    }

    bool Asked() {
        const std::lock_guard lock(mutex_);
        return asked_;
    }
    bool reviewing() const { return reviewing_; }
    bool reviewAbandoned() {
        const std::lock_guard lock(mutex_);
        return reviewAbandoned_;
    }
    bool exporting() const { return exporting_; }
    std::vector<std::pair<std::string, std::optional<std::int64_t>>> charts() {
        const std::lock_guard lock(mutex_);
        return charts_;
    }
    std::vector<std::int64_t> follows() {
        const std::lock_guard lock(mutex_);
        return follows_;
    }
    bool exportAbandoned() {
        const std::lock_guard lock(mutex_);
        return exportAbandoned_;
    }

    Gate gate;
    // Atomic because the test's thread sets it while the query thread may be reading it in Review.
    std::atomic<bool> reviewsLetThrough{true};

private:
    void Enter() {
        const std::lock_guard lock(mutex_);
        asked_ = true;
    }

    // Guards the members below that are not atomic. They are written on the query thread and read
    // on the test's.
    std::mutex mutex_;
    bool asked_ = false;
    std::atomic<bool> exporting_{false};
    std::vector<std::pair<std::string, std::optional<std::int64_t>>> charts_;
    std::vector<std::int64_t> follows_;
    bool exportAbandoned_ = false;
    std::atomic<bool> reviewing_{false};
    bool reviewAbandoned_ = false;
};

class GatedTrends : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        TrendsSetup setup;
        setup.source = &source;
        setup.sessionStart = kNow - 600;
        setup.now = [] { return kNow; };
        setup.showMessage = [this](const QString& text) { messages.push_back(text); };
        setup.chooseSaveFile = [](QWidget*, const QString& proposed) { return proposed; };
        window = std::make_unique<TrendsWindow>(setup, nullptr);
    }

    // Declared before the window, so it is destroyed after it: the window's query thread uses the
    // source through a plain pointer.
    GatedSource source;
    std::vector<QString> messages;
    std::unique_ptr<TrendsWindow> window;
};

TEST_F(GatedTrends, ANewerLoadSupersedesAnOlderOneWhileTheWindowGoesOn) {
    window->ShowPack("PACK-A");
    // The window's thread is free while the history is read.
    ASSERT_TRUE(WaitUntil([this] { return source.Asked(); }, 5000));
    EXPECT_TRUE(window->busy());
    window->SetRange(TrendsRange::Day);
    window->SetRange(TrendsRange::Week);
    window->ReadingRecorded();
    // The first load is held at the gate, so the model has no pack yet.
    EXPECT_TRUE(window->model().serialNumber().empty());
    source.gate.Open();
    ASSERT_TRUE(WaitUntil([this] { return !window->busy(); }, 5000));

    // The session's load ran; the day's gave way to the week's before it started.
    using Asked = std::vector<std::pair<std::string, std::optional<std::int64_t>>>;
    EXPECT_EQ(source.charts(), (Asked{{"PACK-A", kNow - 600}, {"PACK-A", kNow - 7 * 24 * 3600}}));
    EXPECT_EQ(window->model().range(), TrendsRange::Week);
    EXPECT_EQ(window->series(ChartSeries::PackVoltage)->count(), 1);
    // The reading recorded meanwhile is followed once the load is in, from the load's end.
    EXPECT_EQ(source.follows(), std::vector<std::int64_t>{7});
    EXPECT_TRUE(messages.empty());
}

TEST_F(GatedTrends, ClosingWhileQueriesRunDropsTheirAnswers) {
    source.gate.Open();
    window->ShowPack("PACK-A");
    // The first load has to be in before the export starts, as it is the one chart counted at the
    // end.
    ASSERT_TRUE(WaitUntil([this] { return !window->busy(); }, 5000));
    // An export that would go on for long, then a load behind it.
    window->ExportCsv();
    ASSERT_TRUE(WaitUntil([this] { return source.exporting(); }, 5000));
    window->SetRange(TrendsRange::All);
    const auto closed = std::chrono::steady_clock::now();
    window.reset();
    // Unless told to give up, the export would run for the full 20 s, and closing would have to
    // wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - closed, kDeadline / 2);
    EXPECT_TRUE(source.exportAbandoned());
    // Nothing of either comes back to a window that is gone.
    QCoreApplication::processEvents();
    EXPECT_TRUE(messages.empty());
    // The load of the whole history was still behind the export and did not reach the source.
    EXPECT_EQ(source.charts().size(), 1u);
}

// A pack's review runs on the query thread: the window goes on meanwhile, and closing it ends
// the review between its passes.
TEST_F(GatedTrends, AReviewRunsOffTheWindowsThreadAndEndsWhenClosed) {
    source.gate.Open();
    // Set before ShowPack, which asks for the review without a further call.
    source.reviewsLetThrough = false;
    window->ShowPack("PACK-A");
    ASSERT_TRUE(WaitUntil([this] { return source.reviewing(); }, 5000));
    EXPECT_TRUE(window->busy());
    // The pack's chart is already in while its review is held, so the window names the pack before
    // it has a review.
    EXPECT_EQ(window->serialNumber(), "PACK-A");
    EXPECT_FALSE(window->review().has_value());
    const auto closed = std::chrono::steady_clock::now();
    window.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - closed, kDeadline / 2);
    EXPECT_TRUE(source.reviewAbandoned());
    QCoreApplication::processEvents();
    EXPECT_TRUE(messages.empty());
}

}  // namespace
}  // namespace bms::trends::test
