#pragma once
// The adaptive, predictive fan controller of one miner. Once per successful poll the
// control service hands it the reading and the current settings and gets a fan decision
// back; in between it learns how the miner answers its fan settings, benchmarks the
// hashrate per chip temperature and keeps the autotune profiles, all in its learning
// file. One controller belongs to one control-service thread; nothing here locks.
//
// Learning changes a few bytes a poll, so the file is not rewritten at every poll: a
// changed state is written once its last write is LEARNING_WRITE_PERIOD_SECONDS old, an
// autotune result at once, and what is left when the service ends (write_learning_now).
// A crash so loses at most the last minute of learning, never the file.
//
// The operations whose names start with "_" are the steps of decide. They are public so
// that each step can be driven on its own; the control service calls only decide,
// record_fan_command and the autotune profile operations.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "api/reply_records.hpp"
#include "common/clock.hpp"
#include "common/json.hpp"
#include "foundation/config.hpp"
#include "tuning/adaptive_controller/learning_store.hpp"

namespace quillmont {

struct AppSettings;
struct AutoTuneResult;
struct MinerStats;

inline constexpr const char* NO_BENCHMARK_YET = "No benchmark yet";
inline constexpr const char* NO_AUTOTUNE_YET = "No autotune yet";

// The least time between two writes of the learning file for learning steps (monotonic
// seconds); an autotune result and the service's end write at once.
inline constexpr double LEARNING_WRITE_PERIOD_SECONDS = 60.0;

// One fan decision. Callers that want other values build a modified copy.
struct ControllerDecision {
    std::optional<int> desired_fan;
    std::string state;
    std::string reason;
    std::optional<int> learned_recommendation;
    double trend_c_per_minute = 0.0;
    double predicted_temperature = 0.0;
    double effective_target_temperature = 0.0;
    std::optional<double> best_benchmark_temperature;
    std::optional<std::string> best_autotune_profile;
    std::string benchmark_status = NO_BENCHMARK_YET;
    std::string autotune_confidence = NO_AUTOTUNE_YET;
    bool emergency = false;
    bool critical = false;

    // Every field by name, in declaration order (absent as null): the snapshot's "decision".
    Json field_map() const;
    bool operator==(const ControllerDecision&) const = default;
};

// A fan change whose temperature response is being watched; kept in memory only.
struct PendingTransition {
    int from_fan = 0;
    int to_fan = 0;
    double from_temp = 0.0;
    double from_tmax = 0.0;
    RecordTime started_at;  // local wall-clock time of the command
};

class AdaptiveFanController {
public:
    // Reads the learning file at once (a damaged file never makes this fail). The file is
    // written through `file_system`.
    explicit AdaptiveFanController(
        std::filesystem::path learning_path = LEARNING_PATH(),
        std::shared_ptr<const Clock> clock = system_clock_instance(),
        std::shared_ptr<const platform::FileSystem> file_system = platform::real_file_system());
    ~AdaptiveFanController();

    // Returns a fan decision from the reading and what was learned so far; the learning it
    // adds reaches the file when the next write is due. A learning file that cannot be
    // written is logged once per run of failures; the decision still comes.
    ControllerDecision decide(const MinerStats& stats, const AppSettings& settings);

    // Writes the learning file now when the state changed since its last write; the control
    // service calls it as it ends. A failure is logged as the other writes' are.
    void write_learning_now();
    // From here on decide leaves its due write to the caller, who makes it with
    // write_learning_when_due once the poll's commands have gone out: a slow disk must not
    // hold back a fan command.
    void defer_learning_writes() { writes_deferred_ = true; }
    // Writes the learning file when the state changed and its last write is
    // LEARNING_WRITE_PERIOD_SECONDS old. A failure is logged as the other writes' are.
    void write_learning_when_due();
    // Brings the first due write forward by `fraction` of LEARNING_WRITE_PERIOD_SECONDS
    // (0 <= fraction < 1, anything else counts as 0); the writes after it keep the period.
    // The children of a fleet, given fractions spread over [0, 1), so write one after the
    // other over the minute instead of all in the same second.
    void set_learning_write_phase(double fraction);

    // Records a fan command the miner accepted, with the reading of that poll when there
    // is one; a change of percentage with a reading opens a transition to learn from.
    void record_fan_command(int fan_percent, const MinerStats* stats = nullptr);

    // Stores one finished autotune point (whatever its status, but a rejection for the
    // emergency temperature never replaces an accepted profile of the point) and writes the
    // file at once.
    void record_frequency_temp_benchmark(const AutoTuneResult& result, const AppSettings& settings);
    // The best stored autotune profile that the current settings accept.
    std::optional<FrequencyTempBenchmarkProfile> best_frequency_benchmark_profile(const AppSettings& settings) const;
    static double _frequency_profile_hashrate_score(const FrequencyTempBenchmarkProfile& profile);
    std::optional<std::string> format_best_frequency_benchmark(const AppSettings& settings) const;
    std::string format_autotune_confidence(const AppSettings& settings) const;
    // The same three from one lookup: the best profile where it is stored (valid until the
    // profiles change), none when no profile is accepted.
    const FrequencyTempBenchmarkProfile* _best_frequency_profile(const AppSettings& settings) const;
    static std::optional<std::string> _format_best_frequency_benchmark(const FrequencyTempBenchmarkProfile* best);
    static std::string _autotune_confidence(const FrequencyTempBenchmarkProfile* best, const AppSettings& settings);

    // Fan learning.
    int _effective_current_fan(const MinerStats& stats, const AppSettings& settings) const;
    bool _fan_has_been_stable(const AppSettings& settings) const;
    void _update_learning(const MinerStats& stats, const AppSettings& settings, double trend,
                          const MinerStats* previous, bool hashrate_ready);
    void _complete_pending_transition(const MinerStats& stats, const AppSettings& settings);
    std::optional<int> _learned_recommendation(const AppSettings& settings, double target_temperature) const;

    // Temperature benchmarks.
    void _update_temperature_benchmark(const MinerStats& stats, const AppSettings& settings, const MinerStats* previous,
                                       int current_fan, bool stable, double trend);
    // Where the best bucket is stored (valid until the buckets change); none when no bucket
    // qualifies.
    const TempBenchmarkProfile* _best_benchmark_profile(const AppSettings& settings) const;
    std::optional<double> _best_benchmark_temperature(const AppSettings& settings) const;
    std::string _benchmark_status(const AppSettings& settings, std::optional<double> best_benchmark,
                                  const MinerStats& stats, bool hashrate_ready) const;

    // Trend, prediction and target.
    double _estimate_chip_trend(const MinerStats& stats, const MinerStats* previous, const AppSettings& settings);
    double _predict_temperature(const MinerStats& stats, const AppSettings& settings, double trend) const;
    double _effective_target_temperature(const AppSettings& settings, std::optional<double> best_benchmark,
                                         const FrequencyTempBenchmarkProfile* best_autotune) const;

    // The hold against hunting.
    int _apply_anti_hunting(int current_fan, int desired, const MinerStats& stats, const AppSettings& settings,
                            double trend, double target_temperature) const;

    // Read-only views of the in-memory state.
    const std::optional<int>& last_commanded_fan() const { return _last_commanded_fan; }
    const std::optional<WallTime>& last_fan_change_at() const { return _last_fan_change_at; }
    const std::optional<PendingTransition>& pending_transition() const { return _pending_transition; }
    const std::optional<double>& smoothed_trend() const { return _smoothed_trend; }
    std::size_t trend_sample_count() const { return _trend_samples.size(); }
    // The reading of the last decision; none before the first.
    const MinerStats* previous_stats() const { return _previous_stats.get(); }

    // The miner's learning data; its state is read and changed in place, never replaced.
    LearningStore store;

private:
    // Writes the changed state: at once, or only when the last write is at least
    // LEARNING_WRITE_PERIOD_SECONDS old. A failure is logged at the first of a run and
    // swallowed, so that a full disk never stops the fan decisions; the state keeps its
    // changes and the next due write tries again.
    enum class LearningWrite { when_due, now };
    void write_learning(LearningWrite when);
    double seconds_since(WallTime moment) const;

    std::shared_ptr<const Clock> clock_;
    // Held by pointer so that the files that only own a controller do not depend on the
    // reading's fields; replaced in place by every decision.
    std::unique_ptr<MinerStats> _previous_stats;
    std::deque<std::pair<RecordTime, double>> _trend_samples;  // at most TREND_SAMPLE_CAPACITY
    std::optional<double> _smoothed_trend;
    std::optional<int> _last_commanded_fan;
    std::optional<WallTime> _last_fan_change_at;
    std::optional<PendingTransition> _pending_transition;
    bool save_failing_ = false;
    bool writes_deferred_ = false;
};

}  // namespace quillmont
