#pragma once
// The clock paths of one control service without its thread: override, power guard and
// chip balancer over one clock state, a scripted miner, a recording notifier, the manual
// clock and the captured log, as the service wires them.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/chip_clock_balancer.hpp"
#include "controller/clock_control_state.hpp"
#include "controller/frequency_override.hpp"
#include "controller/hot_clock_hold.hpp"
#include "controller/power_guard.hpp"
#include "controller/refused_writes.hpp"
#include "foundation/logger.hpp"
#include "foundation/settings.hpp"
#include "support/fake_miner_client.hpp"
#include "support/recording_notifier.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/test_paths.hpp"
#include "tuning/adaptive_controller/adaptive_fan_controller.hpp"
#include "tuning/watchdog.hpp"

namespace quillmont::test {

// One log line as the console sees it.
struct Line {
    LogLevel level;
    std::string category;
    std::string message;

    bool operator==(const Line&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Line& line) {
        return out << level_name(line.level) << '/' << line.category << ": " << line.message;
    }
};

inline Line info(std::string category, std::string message) {
    return {LogLevel::Info, std::move(category), std::move(message)};
}
inline Line warning(std::string message) { return {LogLevel::Warning, "warning", std::move(message)}; }
inline Line error(std::string message) { return {LogLevel::Error, "error", std::move(message)}; }

class ClockPathsFixture : public ::testing::Test {
protected:
    // The miner writes in order, each as its name and argument values ("set_fan_speed 100").
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        for (const MinerCall& call : client.calls()) {
            std::string text = call.name;
            for (const auto& item : call.args.items()) text += " " + item.value().dump();
            out.push_back(text);
        }
        return out;
    }
    // The base clocks sent for the whole board, in order.
    std::vector<int> base_clocks_sent() const {
        std::vector<int> out;
        for (const MinerCall& call : client.calls_named("set_base_frequency"))
            out.push_back(call.args["base_mhz"].get<int>());
        return out;
    }
    // The lines logged since the last mark_log (since the start without one).
    std::vector<Line> lines() const {
        std::vector<Line> out;
        const std::vector<LogRecord> records = log.records();
        for (std::size_t i = log_mark_; i < records.size(); ++i)
            out.push_back({records[i].level, records[i].category.value_or(""), records[i].message});
        return out;
    }
    void mark_log() { log_mark_ = log.records().size(); }
    void refuse(const std::string& operation, const std::string& message) {
        client.write(operation).push(ApiCommandResult(false, message, "STATUS=E,Msg=" + message));
    }
    std::int64_t command_failures() const { return watchdog.command_failures(); }

    TempDir dir;
    ScopedLogCapture log;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    AdaptiveFanController adaptive{dir / "learning.json", clock};
    SafetyWatchdog watchdog{clock};
    RecordingNotifier notifier;
    FakeMinerClient client;
    ClockControlState state;
    RefusedWrites refused_writes;
    HotClockHold hot_clock;
    FrequencyOverride frequency_override{state, adaptive, watchdog, notifier, *clock, refused_writes, hot_clock};
    PowerGuard power_guard{state, frequency_override, notifier, *clock, hot_clock};
    ChipClockBalancer balancer{state, frequency_override, watchdog, *clock, refused_writes, hot_clock};
    AppSettings settings;

private:
    std::size_t log_mark_ = 0;
};

}  // namespace quillmont::test
