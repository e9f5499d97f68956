// When the adaptive controller writes its learning file: a changed state once its last
// write is a minute old, an autotune result at once, what is left at the service's end, and
// nothing for a state that did not change. Writes are counted through the file system, on
// the manual clock.
#include "api/records.hpp"
#include "tuning/adaptive_controller/adaptive_fan_controller.hpp"

#include <chrono>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "common/json_file.hpp"
#include "foundation/settings.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/test_paths.hpp"
#include "support/write_counting_file_system.hpp"
#include "tuning/autotune/autotune.hpp"

namespace quillmont {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LearningWrites : public ::testing::Test {
protected:
    MinerStats reading() const {
        MinerStats s(70.0, 75.0);
        s.timestamp = std::chrono::floor<std::chrono::microseconds>(clock->now());
        s.fan_percent = 50;
        s.hashrate_ths = 6.0;
        return s;
    }
    // One poll a second for `seconds` seconds, the first one now; `after_poll` runs after each.
    template <class AfterPoll>
    void poll_for(int seconds, AfterPoll after_poll) {
        for (int i = 0; i < seconds; ++i) {
            controller->decide(reading(), settings);
            after_poll();
            clock->advance(1s);
        }
    }
    void poll_for(int seconds) {
        poll_for(seconds, [] {});
    }
    // The seconds from the controller's construction to each write.
    std::vector<double> write_seconds() const {
        std::vector<double> out;
        for (const MonoTime t : file_system->write_times())
            out.push_back(std::chrono::duration<double>(t - built_at).count());
        return out;
    }
    // The learning the file holds: the samples of its profiles, or nothing without a file.
    std::optional<int> samples_on_disk() const {
        if (!fs::exists(path)) return std::nullopt;
        const std::optional<Json> data = parse_json(test::read_text(path));
        if (!data) return -1;  // a damaged file: never the answer a test expects
        int total = 0;
        for (const auto& [key, profile] : LearningState::from_mapping(*data).profiles) total += profile.samples;
        return total;
    }
    int samples_in_memory() const {
        int total = 0;
        for (const auto& [key, profile] : controller->store.state.profiles) total += profile.samples;
        return total;
    }
    static AutoTuneResult accepted_result() {
        AutoTuneResult r;
        r.base_mhz = 432;
        r.target_temperature = 80.0;
        r.status = "accepted";
        r.reason = "stable";
        r.samples = 10;
        r.duration_seconds = 300.0;
        r.avg_hashrate_ths = 6.1;
        r.median_hashrate_ths = 6.1;
        r.updated_at = "2025-03-04T05:06:07Z";
        return r;
    }

    test::TempDir dir;
    fs::path path = dir / "config" / "learning.json";
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(from_epoch_seconds(1741064767.0));
    std::shared_ptr<test::WriteCountingFileSystem> file_system = std::make_shared<test::WriteCountingFileSystem>(clock);
    MonoTime built_at = clock->monotonic();
    std::unique_ptr<AdaptiveFanController> controller =
        std::make_unique<AdaptiveFanController>(path, clock, file_system);
    AppSettings settings;
};

TEST_F(LearningWrites, TenMinutesOfPollsWriteOnceAMinuteAndOnceMoreAtTheEnd) {
    poll_for(600);
    // The period starts when the file was read; the poll at 600 s would be the tenth.
    EXPECT_EQ(write_seconds(), (std::vector<double>{60, 120, 180, 240, 300, 360, 420, 480, 540}));
    EXPECT_EQ(samples_on_disk(), 541);
    controller->write_learning_now();
    EXPECT_EQ(file_system->writes(), 10u);
    EXPECT_EQ(samples_on_disk(), 600);
    EXPECT_FALSE(controller->store.changed());
}

TEST_F(LearningWrites, APhaseBringsTheFirstWriteForwardAndTheRestKeepThePeriod) {
    const struct {
        double phase;
        std::vector<double> writes;
    } cases[] = {
        {0.0, {60, 120}},
        {0.25, {45, 105}},
        {0.5, {30, 90}},
        {0.99, {1, 61, 121}},
        // Outside [0, 1) the period is a whole one.
        {-0.5, {60, 120}},
        {1.0, {60, 120}},
        {std::numeric_limits<double>::quiet_NaN(), {60, 120}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        file_system = std::make_shared<test::WriteCountingFileSystem>(clock);
        built_at = clock->monotonic();
        fs::remove(path);
        controller = std::make_unique<AdaptiveFanController>(path, clock, file_system);
        controller->set_learning_write_phase(c.phase);
        poll_for(130);
        EXPECT_EQ(write_seconds(), c.writes);
    }
}

TEST_F(LearningWrites, AStateThatDidNotChangeIsNotWritten) {
    // Learning off, then a hashrate that is not ready yet: the gate stops every step.
    settings.adaptive_learning_enabled = false;
    poll_for(150);
    settings.adaptive_learning_enabled = true;
    settings.hashrate_ready_ths = 7.0;
    poll_for(150);
    controller->write_learning_now();
    EXPECT_EQ(file_system->writes(), 0u);
    EXPECT_FALSE(fs::exists(path));

    // Once written, the same state is not written again, at the end or a minute later.
    settings.hashrate_ready_ths = 5.0;
    controller->decide(reading(), settings);
    controller->write_learning_now();
    EXPECT_EQ(file_system->writes(), 1u);
    settings.hashrate_ready_ths = 7.0;
    poll_for(120);
    controller->write_learning_now();
    EXPECT_EQ(file_system->writes(), 1u);
}

TEST_F(LearningWrites, AProcessKilledAtAnyMomentLeavesACompleteFileAtMostAMinuteBehind) {
    // Whatever the moment of the kill, the file then on disk is what is left: nothing more
    // is written for a controller that never reaches its end.
    poll_for(300, [&] {
        const std::optional<int> on_disk = samples_on_disk();
        ASSERT_NE(on_disk, -1) << "a damaged file";
        EXPECT_LE(samples_in_memory() - on_disk.value_or(0), 60) << "after " << samples_in_memory() << " polls";
    });
    const std::optional<int> left = samples_on_disk();
    controller.reset();
    EXPECT_EQ(samples_on_disk(), left);
    EXPECT_TRUE(AdaptiveFanController(path, clock).store.state.profiles.find(50) != nullptr);
}

TEST_F(LearningWrites, AnAutotuneResultIsWrittenAtOnceWithTheLearningBeforeIt) {
    controller->record_frequency_temp_benchmark(accepted_result(), settings);
    EXPECT_EQ(write_seconds(), std::vector<double>{0});
    poll_for(61);  // the learning write at 60 s
    poll_for(10);
    AutoTuneResult second = accepted_result();
    second.base_mhz = 436;
    controller->record_frequency_temp_benchmark(second, settings);
    EXPECT_EQ(write_seconds(), (std::vector<double>{0, 60, 71}));
    const Json saved = *parse_json(test::read_text(path));
    EXPECT_TRUE(saved["frequency_temp_benchmarks"].contains("432@80.0"));
    EXPECT_TRUE(saved["frequency_temp_benchmarks"].contains("436@80.0"));
    EXPECT_EQ(saved["profiles"]["50"]["samples"], 71);
}

TEST_F(LearningWrites, AFailingDiskWarnsOnceKeepsDecidingAndTheNextDueWriteSucceedsOnceItHeals) {
    // A file where the learning folder should be.
    test::write_text(dir / "config", "not a folder");
    test::ScopedLogCapture log;
    int decisions = 0;
    for (int i = 0; i < 200; ++i) {  // tries at 60, 120 and 180 s fail
        decisions += controller->decide(reading(), settings).desired_fan.has_value() ? 1 : 0;
        clock->advance(1s);
    }
    EXPECT_EQ(decisions, 200);
    ASSERT_EQ(log.messages().size(), 1u);
    // The file the owner knows and the system's reason, not the library's error text.
    EXPECT_EQ(log.messages()[0], "could not save learning.json: Not a directory");
    EXPECT_EQ(samples_in_memory(), 200);
    EXPECT_TRUE(controller->store.changed());

    // Healed at 200 s: the next due write, a minute after the last try, takes everything.
    fs::remove(dir / "config");
    poll_for(40);  // up to 239 s
    EXPECT_FALSE(fs::exists(path));
    poll_for(1);
    EXPECT_EQ(samples_on_disk(), 241);
    EXPECT_EQ(log.messages().size(), 1u);
    EXPECT_FALSE(controller->store.changed());
}

}  // namespace
}  // namespace quillmont
