#include "tuning/adaptive_controller/learning_store.hpp"

#include <climits>
#include <cmath>
#include <initializer_list>
#include <string_view>
#include <system_error>
#include <type_traits>

#include <fmt/format.h>

#include "common/json_file.hpp"
#include "common/numbers.hpp"
#include "common/text.hpp"
#include "foundation/logger.hpp"
#include "platform/file_system.hpp"
#include "tuning/adaptive_controller/learning_math.hpp"
#include "tuning/autotune/autotune.hpp"

namespace quillmont {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void bad(const std::string& what) { throw LearningFileError(what); }

// Values inside a record and the plain top-level members are taken as stored, but only
// with the JSON type the system writes for them: anything else is damaged content.
int strict_int(const Json& v, std::string_view name) {
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT_MAX))
            return static_cast<int>(v.get<std::uint64_t>());
    } else if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if (i >= INT_MIN && i <= INT_MAX) return static_cast<int>(i);
    }
    bad(fmt::format("{} must be an integer", name));
}

double strict_real(const Json& v, std::string_view name) {
    if (!v.is_number()) bad(fmt::format("{} must be a number", name));
    return v.get<double>();
}

std::optional<double> strict_optional_real(const Json& v, std::string_view name) {
    if (v.is_null()) return std::nullopt;
    return strict_real(v, name);
}

std::optional<int> strict_optional_int(const Json& v, std::string_view name) {
    if (v.is_null()) return std::nullopt;
    return strict_int(v, name);
}

std::string strict_text(const Json& v, std::string_view name) {
    if (!v.is_string()) bad(fmt::format("{} must be a text", name));
    return v.get<std::string>();
}

std::optional<std::string> strict_optional_text(const Json& v, std::string_view name) {
    if (v.is_null()) return std::nullopt;
    return strict_text(v, name);
}

bool strict_bool(const Json& v, std::string_view name) {
    if (!v.is_boolean()) bad(fmt::format("{} must be true or false", name));
    return v.get<bool>();
}

// One record entry: an object whose members are all fields of the record.
class RecordReader {
public:
    RecordReader(const Json& value, std::string_view record, std::initializer_list<std::string_view> fields)
        : value_(value), record_(record) {
        if (!value.is_object()) bad(fmt::format("{} entry must be an object", record));
        for (const auto& member : value.items()) {
            bool known = false;
            for (const auto field : fields) known = known || member.key() == field;
            if (!known) bad(fmt::format("{} has no field {}", record, member.key()));
        }
    }

    const Json& required(const char* name) const {
        const auto it = value_.find(name);
        if (it == value_.end()) bad(fmt::format("{} lacks {}", record_, name));
        return *it;
    }
    const Json* optional(const char* name) const {
        const auto it = value_.find(name);
        return it == value_.end() ? nullptr : &*it;
    }

    int int_or(const char* name, int fallback) const {
        const Json* v = optional(name);
        return v ? strict_int(*v, name) : fallback;
    }
    double real_or(const char* name, double fallback) const {
        const Json* v = optional(name);
        return v ? strict_real(*v, name) : fallback;
    }
    std::optional<double> optional_real(const char* name) const {
        const Json* v = optional(name);
        return v ? strict_optional_real(*v, name) : std::nullopt;
    }
    std::string text_or(const char* name, const std::string& fallback) const {
        const Json* v = optional(name);
        return v ? strict_text(*v, name) : fallback;
    }
    std::optional<std::string> optional_text(const char* name) const {
        const Json* v = optional(name);
        return v ? strict_optional_text(*v, name) : std::nullopt;
    }
    bool bool_or(const char* name, bool fallback) const {
        const Json* v = optional(name);
        return v ? strict_bool(*v, name) : fallback;
    }

private:
    const Json& value_;
    std::string_view record_;
};

// The key of a "profiles" or "temp_benchmarks" entry; absent for a name that is to be
// skipped (not a run of digits after its leading "-" characters).
std::optional<int> integer_map_key(const std::string& name) {
    const auto first = name.find_first_not_of('-');
    if (first == std::string::npos) return std::nullopt;
    for (std::size_t i = first; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
    const auto value = first <= 1 ? parse_integer(name) : std::nullopt;
    if (!value || *value < INT_MIN || *value > INT_MAX) bad(fmt::format("map key {} is not an integer", name));
    return static_cast<int>(*value);
}

// Integer members read leniently: integers, reals cut toward zero, decimal texts, truth values.
std::int64_t lenient_int(const Json& v, std::string_view name) {
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
            return static_cast<std::int64_t>(v.get<std::uint64_t>());
    } else if (v.is_number_integer()) {
        return v.get<std::int64_t>();
    } else if (v.is_number_float()) {
        const double d = std::trunc(v.get<double>());
        if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) return static_cast<std::int64_t>(d);
    } else if (v.is_boolean()) {
        return v.get<bool>() ? 1 : 0;
    } else if (v.is_string()) {
        if (const auto parsed = parse_integer(trim(v.get<std::string>()))) return *parsed;
    }
    bad(fmt::format("{} is not an integer", name));
}

double lenient_real(const Json& v, std::string_view name) {
    if (v.is_number()) return v.get<double>();
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_string()) {
        if (const auto parsed = parse_real(trim(v.get<std::string>()))) return *parsed;
    }
    bad(fmt::format("{} is not a number", name));
}

template <class Record>
OrderedMap<int, Record> integer_keyed_map(const Json& data, const char* member) {
    OrderedMap<int, Record> map;
    const auto it = data.find(member);
    if (it == data.end()) return map;
    if (!it->is_object()) bad(fmt::format("{} must be an object", member));
    for (const auto& entry : it->items()) {
        const auto key = integer_map_key(entry.key());
        if (!key) continue;
        map.insert_or_assign(*key, Record::from_json(entry.value()));
    }
    return map;
}

template <class Map>
Json map_json(const Map& map) {
    Json object = Json::object();
    for (const auto& [key, record] : map) {
        if constexpr (std::is_same_v<std::decay_t<decltype(key)>, std::string>)
            object[key] = record.to_json();
        else
            object[std::to_string(key)] = record.to_json();
    }
    return object;
}

}  // namespace

Json FanProfile::to_json() const {
    Json j = Json::object();
    j["fan_percent"] = fan_percent;
    j["samples"] = samples;
    j["stable_temperature"] = optional_json(stable_temperature);
    j["stable_tmax"] = optional_json(stable_tmax);
    j["hashrate_ths"] = optional_json(hashrate_ths);
    j["room_temperature"] = optional_json(room_temperature);
    j["heating_rate"] = optional_json(heating_rate);
    j["cooling_rate"] = optional_json(cooling_rate);
    j["effectiveness"] = optional_json(effectiveness);
    j["updated_at"] = updated_at;
    return j;
}

FanProfile FanProfile::from_json(const Json& value) {
    const RecordReader r(value, "fan profile",
                         {"fan_percent", "samples", "stable_temperature", "stable_tmax", "hashrate_ths",
                          "room_temperature", "heating_rate", "cooling_rate", "effectiveness", "updated_at"});
    FanProfile p;
    p.fan_percent = strict_int(r.required("fan_percent"), "fan_percent");
    p.samples = r.int_or("samples", 0);
    p.stable_temperature = r.optional_real("stable_temperature");
    p.stable_tmax = r.optional_real("stable_tmax");
    p.hashrate_ths = r.optional_real("hashrate_ths");
    p.room_temperature = r.optional_real("room_temperature");
    p.heating_rate = r.optional_real("heating_rate");
    p.cooling_rate = r.optional_real("cooling_rate");
    p.effectiveness = r.optional_real("effectiveness");
    p.updated_at = r.text_or("updated_at", "");
    return p;
}

Json TempBenchmarkProfile::to_json() const {
    Json j = Json::object();
    j["temp_bucket"] = temp_bucket;
    j["samples"] = samples;
    j["duration_seconds"] = duration_seconds;
    j["avg_hashrate_ths"] = optional_json(avg_hashrate_ths);
    j["avg_hash_error_percent"] = optional_json(avg_hash_error_percent);
    j["avg_tmax"] = optional_json(avg_tmax);
    j["avg_fan_percent"] = optional_json(avg_fan_percent);
    j["live_samples"] = live_samples;
    j["live_hashrate_ths"] = optional_json(live_hashrate_ths);
    j["live_hash_error_percent"] = optional_json(live_hash_error_percent);
    j["live_tmax"] = optional_json(live_tmax);
    j["live_fan_percent"] = optional_json(live_fan_percent);
    j["updated_at"] = updated_at;
    return j;
}

TempBenchmarkProfile TempBenchmarkProfile::from_json(const Json& value) {
    const RecordReader r(value, "temperature benchmark",
                         {"temp_bucket", "samples", "duration_seconds", "avg_hashrate_ths", "avg_hash_error_percent",
                          "avg_tmax", "avg_fan_percent", "live_samples", "live_hashrate_ths", "live_hash_error_percent",
                          "live_tmax", "live_fan_percent", "updated_at"});
    TempBenchmarkProfile p;
    p.temp_bucket = strict_int(r.required("temp_bucket"), "temp_bucket");
    p.samples = r.int_or("samples", 0);
    p.duration_seconds = r.real_or("duration_seconds", 0.0);
    p.avg_hashrate_ths = r.optional_real("avg_hashrate_ths");
    p.avg_hash_error_percent = r.optional_real("avg_hash_error_percent");
    p.avg_tmax = r.optional_real("avg_tmax");
    p.avg_fan_percent = r.optional_real("avg_fan_percent");
    p.live_samples = r.int_or("live_samples", 0);
    p.live_hashrate_ths = r.optional_real("live_hashrate_ths");
    p.live_hash_error_percent = r.optional_real("live_hash_error_percent");
    p.live_tmax = r.optional_real("live_tmax");
    p.live_fan_percent = r.optional_real("live_fan_percent");
    p.updated_at = r.text_or("updated_at", "");
    return p;
}

std::string FrequencyTempBenchmarkProfile::key() const { return autotune_key(base_mhz, target_temperature); }

Json FrequencyTempBenchmarkProfile::to_json() const {
    Json j = Json::object();
    j["base_mhz"] = base_mhz;
    j["target_temperature"] = target_temperature;
    j["status"] = status;
    j["reason"] = reason;
    j["samples"] = samples;
    j["duration_seconds"] = duration_seconds;
    j["avg_hashrate_ths"] = optional_json(avg_hashrate_ths);
    j["median_hashrate_ths"] = optional_json(median_hashrate_ths);
    j["avg_hash_error_percent"] = optional_json(avg_hash_error_percent);
    j["avg_chip_temp_avg"] = optional_json(avg_chip_temp_avg);
    j["avg_chip_temp_max"] = optional_json(avg_chip_temp_max);
    j["avg_fan_percent"] = optional_json(avg_fan_percent);
    j["avg_power_w"] = optional_json(avg_power_w);
    j["frequency_mhz"] = optional_json(frequency_mhz);
    j["frequency_profile"] = optional_json(frequency_profile);
    j["updated_at"] = updated_at;
    j["expected_frequency_profile"] = optional_json(expected_frequency_profile);
    j["profile_verified"] = profile_verified;
    j["profile_mismatch_count"] = profile_mismatch_count;
    return j;
}

FrequencyTempBenchmarkProfile FrequencyTempBenchmarkProfile::from_json(const Json& value) {
    const RecordReader r(value, "autotune profile",
                         {"base_mhz", "target_temperature", "status", "reason", "samples", "duration_seconds",
                          "avg_hashrate_ths", "median_hashrate_ths", "avg_hash_error_percent", "avg_chip_temp_avg",
                          "avg_chip_temp_max", "avg_fan_percent", "avg_power_w", "frequency_mhz", "frequency_profile",
                          "updated_at", "expected_frequency_profile", "profile_verified", "profile_mismatch_count"});
    FrequencyTempBenchmarkProfile p;
    p.base_mhz = strict_int(r.required("base_mhz"), "base_mhz");
    p.target_temperature = strict_real(r.required("target_temperature"), "target_temperature");
    p.status = strict_text(r.required("status"), "status");
    p.reason = strict_text(r.required("reason"), "reason");
    p.samples = r.int_or("samples", 0);
    p.duration_seconds = r.real_or("duration_seconds", 0.0);
    p.avg_hashrate_ths = r.optional_real("avg_hashrate_ths");
    p.median_hashrate_ths = r.optional_real("median_hashrate_ths");
    p.avg_hash_error_percent = r.optional_real("avg_hash_error_percent");
    p.avg_chip_temp_avg = r.optional_real("avg_chip_temp_avg");
    p.avg_chip_temp_max = r.optional_real("avg_chip_temp_max");
    p.avg_fan_percent = r.optional_real("avg_fan_percent");
    p.avg_power_w = r.optional_real("avg_power_w");
    p.frequency_mhz = r.optional_real("frequency_mhz");
    p.frequency_profile = r.optional_text("frequency_profile");
    p.updated_at = r.text_or("updated_at", "");
    p.expected_frequency_profile = r.optional_text("expected_frequency_profile");
    p.profile_verified = r.bool_or("profile_verified", false);
    p.profile_mismatch_count = r.int_or("profile_mismatch_count", 0);
    return p;
}

Json LearningState::to_jsonable() const {
    Json j = Json::object();
    j["version"] = version;
    j["profiles"] = map_json(profiles);
    j["temp_benchmarks"] = map_json(temp_benchmarks);
    j["frequency_temp_benchmarks"] = map_json(frequency_temp_benchmarks);
    Json list = Json::array();
    const std::size_t skip = transitions.size() > MAX_TRANSITIONS ? transitions.size() - MAX_TRANSITIONS : 0;
    for (std::size_t i = skip; i < transitions.size(); ++i) list.push_back(transitions[i]);
    j["transitions"] = std::move(list);
    j["benchmark_best_temperature"] = optional_json(benchmark_best_temperature);
    j["benchmark_best_hashrate_ths"] = optional_json(benchmark_best_hashrate_ths);
    j["best_autotune_key"] = optional_json(best_autotune_key);
    j["best_frequency_base_mhz"] = optional_json(best_frequency_base_mhz);
    j["best_frequency_temperature"] = optional_json(best_frequency_temperature);
    j["best_frequency_hashrate_ths"] = optional_json(best_frequency_hashrate_ths);
    j["room_temperature"] = optional_json(room_temperature);
    j["room_trend_c_per_minute"] = room_trend_c_per_minute;
    j["thermal_inertia_minutes"] = thermal_inertia_minutes;
    j["updated_at"] = updated_at;
    return j;
}

LearningState LearningState::from_mapping(const Json& data) {
    if (!data.is_object()) bad("learning data must be an object");
    const auto member = [&](const char* name) -> const Json* {
        const auto it = data.find(name);
        return it == data.end() ? nullptr : &*it;
    };
    LearningState state;
    if (const Json* v = member("version")) state.version = lenient_int(*v, "version");
    state.profiles = integer_keyed_map<FanProfile>(data, "profiles");
    state.temp_benchmarks = integer_keyed_map<TempBenchmarkProfile>(data, "temp_benchmarks");
    if (const Json* v = member("frequency_temp_benchmarks")) {
        if (!v->is_object()) bad("frequency_temp_benchmarks must be an object");
        for (const auto& entry : v->items())
            state.frequency_temp_benchmarks.insert_or_assign(entry.key(),
                                                             FrequencyTempBenchmarkProfile::from_json(entry.value()));
    }
    if (const Json* v = member("transitions")) {
        if (!v->is_array()) bad("transitions must be a list");
        const std::size_t skip = v->size() > MAX_TRANSITIONS ? v->size() - MAX_TRANSITIONS : 0;
        for (std::size_t i = skip; i < v->size(); ++i) state.transitions.push_back((*v)[i]);
    }
    if (const Json* v = member("benchmark_best_temperature"))
        state.benchmark_best_temperature = strict_optional_real(*v, "benchmark_best_temperature");
    if (const Json* v = member("benchmark_best_hashrate_ths"))
        state.benchmark_best_hashrate_ths = strict_optional_real(*v, "benchmark_best_hashrate_ths");
    if (const Json* v = member("best_autotune_key"))
        state.best_autotune_key = strict_optional_text(*v, "best_autotune_key");
    if (const Json* v = member("best_frequency_base_mhz"))
        state.best_frequency_base_mhz = strict_optional_int(*v, "best_frequency_base_mhz");
    if (const Json* v = member("best_frequency_temperature"))
        state.best_frequency_temperature = strict_optional_real(*v, "best_frequency_temperature");
    if (const Json* v = member("best_frequency_hashrate_ths"))
        state.best_frequency_hashrate_ths = strict_optional_real(*v, "best_frequency_hashrate_ths");
    if (const Json* v = member("room_temperature"))
        state.room_temperature = strict_optional_real(*v, "room_temperature");
    if (const Json* v = member("room_trend_c_per_minute"))
        state.room_trend_c_per_minute = lenient_real(*v, "room_trend_c_per_minute");
    if (const Json* v = member("thermal_inertia_minutes"))
        state.thermal_inertia_minutes = lenient_real(*v, "thermal_inertia_minutes");
    if (const Json* v = member("updated_at")) state.updated_at = strict_text(*v, "updated_at");
    return state;
}

fs::path invalid_learning_path(const fs::path& path) { return invalid_file_path(path); }

LearningStore::LearningStore(fs::path path, std::shared_ptr<const Clock> clock,
                             std::shared_ptr<const platform::FileSystem> file_system)
    : path_(std::move(path)), clock_(std::move(clock)), file_system_(std::move(file_system)) {
    state = load();
}

LearningState LearningStore::load() const {
    // A damaged file is kept for inspection under another name and learning starts over;
    // nothing is reported, the controller simply behaves as if nothing had been learned.
    const auto start_over = [this] {
        std::error_code ignored;
        (void)move_aside(path_, ignored);
        return LearningState{};
    };
    std::optional<std::string> bytes;
    try {
        bytes = platform::read_regular_file(path_, MAX_LEARNING_FILE_BYTES);
    } catch (const platform::RefusedFileError& refused) {
        // Not a learning file the program wrote (a FIFO, a device, a folder, or far too big
        // for one): neither read nor moved; the next save replaces it.
        get_logger().warning(Category{CATEGORY_WARNING},
                             "learning file %s was not read: %s; learning starts empty and the next save replaces "
                             "the file",
                             path_.string(), refused.reason());
        return LearningState{};
    } catch (const std::exception&) {
        return start_over();
    }
    if (!bytes) return LearningState{};
    const auto data = parse_json(*bytes);
    if (!data) return start_over();
    // Valid JSON of the wrong shape is not moved: the next save simply replaces it.
    if (!data->is_object()) return LearningState{};
    try {
        return LearningState::from_mapping(*data);
    } catch (const LearningFileError&) {
        return start_over();
    }
}

void LearningStore::save() {
    if (!path_.parent_path().empty()) file_system_->create_directories(path_.parent_path());
    state.updated_at = _utc_now_text(*clock_);
    write_file_atomic(path_, json_text(state.to_jsonable()), std::nullopt, /*create_parents=*/false, *file_system_,
                      FolderSync::skip);
}

bool LearningStore::save_changes() {
    if (!changed_) return false;
    last_write_attempt_ = clock_->monotonic();
    save();
    changed_ = false;
    return true;
}

}  // namespace quillmont
