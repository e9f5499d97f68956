#pragma once
// What the adaptive controller learns about one miner (fan profiles, temperature
// benchmarks, autotune profiles, fan transitions and thermal estimates) and the learning
// file that keeps it across runs. The store reads its file once, when it is built, and
// rewrites it whole and atomically at each save; its owner decides when (the controller
// writes a changed state at most once a minute, and at once for an autotune result and at
// the service's end). Used only on the thread of the control service that owns the
// controller; nothing here locks.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/json_file.hpp"
#include "foundation/config.hpp"
#include "platform/file_system.hpp"
#include "tuning/adaptive_controller/ordered_map.hpp"
#include "tuning/autotune/autotune.hpp"

namespace quillmont {

struct MinerStats;

inline constexpr std::size_t MAX_TRANSITIONS = 500;
// The most the store reads: a learning file stays far below it (its maps and its list are
// bounded), and a path holding more is no learning file.
inline constexpr std::uintmax_t MAX_LEARNING_FILE_BYTES = std::uintmax_t{64} << 20;

// Content of a learning file that cannot be turned into a state. Only the store's loader
// sees it: the file is then moved aside.
class LearningFileError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// What was learned at one fan setting.
struct FanProfile {
    int fan_percent = 0;  // required
    int samples = 0;
    std::optional<double> stable_temperature;
    std::optional<double> stable_tmax;
    std::optional<double> hashrate_ths;
    std::optional<double> room_temperature;
    std::optional<double> heating_rate;
    std::optional<double> cooling_rate;
    std::optional<double> effectiveness;
    std::string updated_at;

    // Blends a new observation into the profile.
    void update(const MinerStats& stats, double trend, bool stable, const Clock& clock);

    Json to_json() const;
    static FanProfile from_json(const Json& value);
    bool operator==(const FanProfile&) const = default;
};

// What was learned in one whole-degree bucket of the average chip temperature.
struct TempBenchmarkProfile {
    int temp_bucket = 0;  // required
    int samples = 0;
    double duration_seconds = 0.0;
    std::optional<double> avg_hashrate_ths;
    std::optional<double> avg_hash_error_percent;
    std::optional<double> avg_tmax;
    std::optional<double> avg_fan_percent;
    int live_samples = 0;
    std::optional<double> live_hashrate_ths;
    std::optional<double> live_hash_error_percent;
    std::optional<double> live_tmax;
    std::optional<double> live_fan_percent;
    std::string updated_at;

    // Accumulates a benchmark sample standing for `elapsed_seconds` (at least one second).
    void update(const MinerStats& stats, int fan_percent, double elapsed_seconds, const Clock& clock);

    Json to_json() const;
    static TempBenchmarkProfile from_json(const Json& value);
    bool operator==(const TempBenchmarkProfile&) const = default;
};

// The stored result of one autotune point: the fields of its AutoTuneResult. In the file,
// base_mhz, target_temperature, status and reason are required.
struct FrequencyTempBenchmarkProfile : AutoTuneOutcome {
    // "432@80.0": the key a point, its result and its stored profile share.
    std::string key() const;

    static FrequencyTempBenchmarkProfile from_result(const AutoTuneResult& result);
    AutoTuneResult to_result() const;

    Json to_json() const;
    static FrequencyTempBenchmarkProfile from_json(const Json& value);
    bool operator==(const FrequencyTempBenchmarkProfile&) const = default;
};

// The completed fan changes, oldest first; appending past MAX_TRANSITIONS drops the oldest.
// An entry is any JSON value, written back as it was read; each is kept as its compact text,
// a small part of what its parsed tree would hold, and parsed again only when it is read.
// In that text each member name a transition record has (`"from_fan":` and the others) is
// held as one byte, a control character that compact JSON text never holds raw: the names
// are half of a record's text.
class TransitionList {
public:
    void push_back(const Json& entry);

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    Json operator[](std::size_t index) const { return parse_entry(entries_[index]); }
    Json front() const { return parse_entry(entries_.front()); }
    Json back() const { return parse_entry(entries_.back()); }
    // The entry's compact text (json_compact).
    std::string compact_text(std::size_t index) const;
    // The list as a value of `out`, as if each entry's compact text were laid out there.
    void write(JsonTextWriter& out) const;

    bool operator==(const TransitionList&) const = default;

private:
    static Json parse_entry(const std::string& text);

    std::vector<std::string> entries_;
};

// Everything learned for one miner: the content of one learning file.
struct LearningState {
    std::int64_t version = 1;
    OrderedMap<int, FanProfile> profiles;
    OrderedMap<int, TempBenchmarkProfile> temp_benchmarks;
    OrderedMap<std::string, FrequencyTempBenchmarkProfile> frequency_temp_benchmarks;
    TransitionList transitions;
    std::optional<double> benchmark_best_temperature;
    std::optional<double> benchmark_best_hashrate_ths;
    std::optional<std::string> best_autotune_key;
    std::optional<int> best_frequency_base_mhz;
    std::optional<double> best_frequency_temperature;
    std::optional<double> best_frequency_hashrate_ths;
    std::optional<double> room_temperature;
    double room_trend_c_per_minute = 0.0;
    double thermal_inertia_minutes = 2.0;
    std::string updated_at;

    // The object the learning file holds, members in field order.
    Json to_jsonable() const;
    // The learning file's text, written straight from the state: json_text of to_jsonable(),
    // without the tree.
    void write_text(const TextSink& sink) const;
    // Builds a state from a file's top-level object; LearningFileError when its content
    // breaks the file's rules.
    static LearningState from_mapping(const Json& data);
    bool operator==(const LearningState&) const = default;
};

class LearningStore {
public:
    // Reads the file at once; what the file holds never makes construction fail. A damaged
    // file is moved aside with a warning that names its backup; a path that holds no regular
    // file, or one too big to be a learning file, is left alone with a warning. A file that
    // cannot be read for another reason than its content (an I/O error, a lock) is neither
    // moved nor ever written over by this store: learning goes on in memory only, with one
    // warning, and the next store made for the path reads it again.
    explicit LearningStore(std::filesystem::path path = LEARNING_PATH(),
                           std::shared_ptr<const Clock> clock = system_clock_instance(),
                           std::shared_ptr<const platform::FileSystem> file_system = platform::real_file_system());

    const std::filesystem::path& path() const { return path_; }

    // Stamps `updated_at` and replaces the file whole (missing folders are created). The data
    // reaches the disk before the rename, the folder is not synced after it: a power cut then
    // costs at most the last save, never the file.
    // Throws std::filesystem::filesystem_error; the old file then stays as it was. Writes
    // nothing while the file could not be read.
    void save();

    // Whether the state changed since the file was last written: whoever changes `state`
    // calls mark_changed, so that knowing it costs no comparison and no serialisation.
    void mark_changed() { changed_ = true; }
    bool changed() const { return changed_; }
    // save() when the state changed since the last write that succeeded (and the file was
    // read); true when it wrote. Throws as save() does, and the state then still counts as changed.
    bool save_changes();
    // When a write was last tried, successful or not, on the monotonic time of the store's
    // clock; the store's construction (when the file was read) before the first.
    MonoTime last_write_attempt() const { return last_write_attempt_; }
    // The next due write counts its period from `moment` instead.
    void count_write_period_from(MonoTime moment) { last_write_attempt_ = moment; }

    // Changed in place by the controller's parts; never replaced.
    LearningState state;

private:
    LearningState load();

    std::filesystem::path path_;
    std::shared_ptr<const Clock> clock_;
    std::shared_ptr<const platform::FileSystem> file_system_;
    bool changed_ = false;
    // The file is there but could not be read: it must not be replaced by what was learned
    // without it.
    bool unread_ = false;
    MonoTime last_write_attempt_ = clock_->monotonic();
};

// Where a damaged learning file is moved: its last extension replaced by ".invalid.json";
// when that name is taken, the first free ".invalid.<n>.json".
std::filesystem::path invalid_learning_path(const std::filesystem::path& path);

}  // namespace quillmont
