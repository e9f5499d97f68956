/*
 * Keeps the learned state in a JSON file and brings it back at start. The LearningStore
 * constructor calls load, which streams the file through LearningFileParser; transitions are
 * packed into a TransitionList on the way, and LearningState::from_mapping checks and converts the
 * remaining tree. Saving walks the same state through the `members` lists straight into text.
 * Damaged content is moved aside and learning starts over, while a file that could not be read
 * sets unread_, which makes save and save_changes do nothing. save_changes writes only when the
 * state was marked as changed.
 */
#include "tuning/adaptive_controller/learning_store.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string_view>
#include <system_error>
#include <type_traits>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <fmt/format.h>

#include "common/file_errors.hpp"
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

// Being noreturn lets the readers below end in a call to it without returning a value. Thrown
// inside from_mapping, the error makes load move the file aside and start over.
[[noreturn]] void bad(const std::string& what) { throw LearningFileError(what); }

// Values inside a record and the plain top-level members are taken as stored, but only
// with the JSON type the system writes for them: anything else is damaged content.
int strict_int(const Json& v, std::string_view name) {
    // The unsigned test comes first because is_number_integer is true for unsigned values too.
    // Reading a large unsigned value as signed could turn it negative and let it pass the range
    // test. A real such as 5.0 is refused even though it is whole.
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
    // Integers pass as well, so a stored 40 reads as 40.0.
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
    // Holds a reference to the entry, so the JSON tree must outlive the reader. One unknown member
    // rejects the entry, and with it the whole file, because the error is not caught before load.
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
    // Returns null for a missing member, while a member stored as JSON null comes back as a
    // pointer to that null. The readers below treat the two differently.
    const Json* optional(const char* name) const {
        const auto it = value_.find(name);
        return it == value_.end() ? nullptr : &*it;
    }

    // Only a missing member gives the fallback. An explicit null reaches strict_int and is
    // refused, unlike in optional_real and optional_text, where null means no value.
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
    // "55" gives 55 and "-5" gives -5. The empty name, "-" and "5a" are skipped without an error.
    const auto first = name.find_first_not_of('-');
    if (first == std::string::npos) return std::nullopt;
    for (std::size_t i = first; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
    // A name that looks like a number but is not a usable one is damage, not something to skip:
    // "--5" has two signs and "99999999999" does not fit an int, so both are refused.
    const auto value = first <= 1 ? parse_integer(name) : std::nullopt;
    if (!value || *value < INT_MIN || *value > INT_MAX) bad(fmt::format("map key {} is not an integer", name));
    return static_cast<int>(*value);
}

// Integer members read leniently: integers, reals cut toward zero, decimal texts, truth values.
std::int64_t lenient_int(const Json& v, std::string_view name) {
    // A stored 3.9 reads as 3 and true reads as 1. Null, lists and objects match no branch and are
    // refused at the end.
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
            return static_cast<std::int64_t>(v.get<std::uint64_t>());
    } else if (v.is_number_integer()) {
        return v.get<std::int64_t>();
    } else if (v.is_number_float()) {
        const double d = std::trunc(v.get<double>());
        // The upper bound is exclusive because 9223372036854775808.0 is the first real past the
        // largest 64-bit integer, and casting it would be undefined. NaN fails both comparisons
        // and so ends in the error as well.
        if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) return static_cast<std::int64_t>(d);
    } else if (v.is_boolean()) {
        return v.get<bool>() ? 1 : 0;
    } else if (v.is_string()) {
        if (const auto parsed = parse_integer(trim(v.get<std::string>()))) return *parsed;
    }
    bad(fmt::format("{} is not an integer", name));
}

// Accepts the same loose forms as lenient_int, but keeps the fraction of a number.
double lenient_real(const Json& v, std::string_view name) {
    if (v.is_number()) return v.get<double>();
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_string()) {
        if (const auto parsed = parse_real(trim(v.get<std::string>()))) return *parsed;
    }
    bad(fmt::format("{} is not a number", name));
}

// A missing member gives an empty map. The key comes from the member's name and is not compared
// with the number inside the record. If two names give the same number, the later entry replaces
// the earlier one.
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

// The members of each record in field order, each handed to `member(name, value)`: the one
// list that both the tree of to_jsonable and the text of save follow.
template <class Member>
void members(const FanProfile& p, Member&& member) {
    // A field added here must also be added to the field list in FanProfile::from_json and read
    // there. Otherwise RecordReader refuses the next file written with it, and load moves that
    // file aside.
    member("fan_percent", p.fan_percent);
    member("samples", p.samples);
    member("stable_temperature", p.stable_temperature);
    member("stable_tmax", p.stable_tmax);
    member("hashrate_ths", p.hashrate_ths);
    member("room_temperature", p.room_temperature);
    member("heating_rate", p.heating_rate);
    member("cooling_rate", p.cooling_rate);
    member("effectiveness", p.effectiveness);
    member("updated_at", p.updated_at);
}

// The same pairing holds here with TempBenchmarkProfile::from_json: a name written but not listed
// there makes the saved file unreadable as learning data.
template <class Member>
void members(const TempBenchmarkProfile& p, Member&& member) {
    member("temp_bucket", p.temp_bucket);
    member("samples", p.samples);
    member("duration_seconds", p.duration_seconds);
    member("avg_hashrate_ths", p.avg_hashrate_ths);
    member("avg_hash_error_percent", p.avg_hash_error_percent);
    member("avg_tmax", p.avg_tmax);
    member("avg_fan_percent", p.avg_fan_percent);
    member("live_samples", p.live_samples);
    member("live_hashrate_ths", p.live_hashrate_ths);
    member("live_hash_error_percent", p.live_hash_error_percent);
    member("live_tmax", p.live_tmax);
    member("live_fan_percent", p.live_fan_percent);
    member("updated_at", p.updated_at);
}

// Names must match the list in FrequencyTempBenchmarkProfile::from_json. The map key of the record
// is not among them; it is written as the member name around the record.
template <class Member>
void members(const FrequencyTempBenchmarkProfile& p, Member&& member) {
    member("base_mhz", p.base_mhz);
    member("target_temperature", p.target_temperature);
    member("status", p.status);
    member("reason", p.reason);
    member("samples", p.samples);
    member("duration_seconds", p.duration_seconds);
    member("avg_hashrate_ths", p.avg_hashrate_ths);
    member("median_hashrate_ths", p.median_hashrate_ths);
    member("avg_hash_error_percent", p.avg_hash_error_percent);
    member("avg_chip_temp_avg", p.avg_chip_temp_avg);
    member("avg_chip_temp_max", p.avg_chip_temp_max);
    member("avg_fan_percent", p.avg_fan_percent);
    member("avg_power_w", p.avg_power_w);
    member("frequency_mhz", p.frequency_mhz);
    member("frequency_profile", p.frequency_profile);
    member("updated_at", p.updated_at);
    member("expected_frequency_profile", p.expected_frequency_profile);
    member("profile_verified", p.profile_verified);
    member("profile_mismatch_count", p.profile_mismatch_count);
}

// Unlike the records, the top level tolerates unknown names when read. A member added here but not
// in from_mapping is therefore saved, ignored at load, and written back with its default at the
// next save.
template <class Member>
void members(const LearningState& s, Member&& member) {
    member("version", s.version);
    member("profiles", s.profiles);
    member("temp_benchmarks", s.temp_benchmarks);
    member("frequency_temp_benchmarks", s.frequency_temp_benchmarks);
    member("transitions", s.transitions);
    member("benchmark_best_temperature", s.benchmark_best_temperature);
    member("benchmark_best_hashrate_ths", s.benchmark_best_hashrate_ths);
    member("best_autotune_key", s.best_autotune_key);
    member("best_frequency_base_mhz", s.best_frequency_base_mhz);
    member("best_frequency_temperature", s.best_frequency_temperature);
    member("best_frequency_hashrate_ths", s.best_frequency_hashrate_ths);
    member("room_temperature", s.room_temperature);
    member("room_trend_c_per_minute", s.room_trend_c_per_minute);
    member("thermal_inertia_minutes", s.thermal_inertia_minutes);
    member("updated_at", s.updated_at);
}

// JSON member names are texts, so int keys are converted. The overload for text keys returns the
// key itself by reference, which stays valid while the map entry does.
std::string map_key_text(int key) { return std::to_string(key); }
const std::string& map_key_text(const std::string& key) { return key; }

// A record or a member value as a tree.
template <class T>
Json tree(const T& value);

// Calls tree for each member, and tree calls back here for the records inside a map, which is why
// tree is declared first.
template <class Record>
Json record_tree(const Record& record) {
    Json object = Json::object();
    members(record, [&](const char* name, const auto& value) { object[name] = tree(value); });
    return object;
}

template <class T>
Json tree(const T& value) {
    // The branch is chosen from the type at compile time. The requires expressions are not
    // executed, so begin() of an empty map is not dereferenced and the map still becomes an empty
    // object.
    if constexpr (requires { value.has_value(); })
        return value ? tree(*value) : Json(nullptr);
    else if constexpr (requires { value.begin()->second; }) {
        Json object = Json::object();
        for (const auto& [key, record] : value) object[map_key_text(key)] = record_tree(record);
        return object;
    } else if constexpr (std::is_same_v<T, TransitionList>) {
        Json list = Json::array();
        for (std::size_t i = 0; i < value.size(); ++i) list.push_back(value[i]);
        return list;
    } else
        return Json(value);
}

// A record or a member value as text.
template <class T>
void write(JsonTextWriter& out, const T& value);

// The text counterpart of record_tree: the same member order, but nothing is collected in a tree
// first.
template <class Record>
void write_record(JsonTextWriter& out, const Record& record) {
    out.begin_object();
    members(record, [&](const char* name, const auto& value) {
        out.key(name);
        write(out, value);
    });
    out.end_object();
}

template <class T>
void write(JsonTextWriter& out, const T& value) {
    // Optionals have no branch of their own here, unlike in tree, and go to JsonTextWriter::value
    // like plain members. The transition list writes its own packed entries, so they need not be
    // parsed again.
    if constexpr (requires { value.begin()->second; }) {
        out.begin_object();
        for (const auto& [key, record] : value) {
            out.key(map_key_text(key));
            write_record(out, record);
        }
        out.end_object();
    } else if constexpr (std::is_same_v<T, TransitionList>) {
        value.write(out);
    } else
        out.value(value);
}

// Parses a learning file with the transitions left out of the tree: each element of the
// top-level "transitions" list becomes its compact text as soon as it is parsed, so at most
// one of them stands as a tree at a time, and the rest of the file is a small tree.
class LearningFileParser {
public:
    // Counts open lists and objects together: 256 levels pass and the 257th gets the text refused.
    static constexpr std::size_t MAX_DEPTH = 256;

    // The file's value, or nullopt when the text is not valid JSON or nests deeper than
    // MAX_DEPTH.
    template <class Iterator>
    std::optional<Json> parse(Iterator first, Iterator last) {
        const Json::parser_callback_t keep = [this](int depth, Json::parse_event_t event, Json& parsed) {
            return on_event(depth, event, parsed);
        };
        try {
            // The parser's members are not reset between calls, so one object serves for one text.
            // A failed file read inside the iterators is not a Json::exception and passes through
            // to load.
            Json value = Json::parse(std::move(first), std::move(last), keep, /*allow_exceptions=*/true);
            // Returning false from the callback only drops values; the parser still reads on to
            // the end of the text. The flag is what turns excessive depth into a refusal.
            if (too_deep_ || value.is_discarded()) return std::nullopt;
            return value;
        } catch (const Json::exception&) {
            return std::nullopt;
        }
    }

    // The elements of the last top-level "transitions" list, as a later member of a name
    // replaces an earlier one in the tree.
    TransitionList take_transitions() { return std::move(transitions_); }

private:
    // Called by the JSON parser for every start, key, value and end. Members of the top-level
    // object arrive at depth 1 and the elements of a top-level list at depth 2. For
    // {"transitions":[{"to_fan":70}]} the list starts at depth 1, the entry ends at depth 2 and
    // its number 70 arrives at depth 3.
    bool on_event(int depth, Json::parse_event_t event, Json& parsed) {
        using Event = Json::parse_event_t;
        if (event == Event::object_start || event == Event::array_start) {
            if (++open_ > MAX_DEPTH) too_deep_ = true;
        } else if (event == Event::object_end || event == Event::array_end) {
            if (open_ > 0) --open_;
        }
        // Once the limit is passed, everything that follows is dropped, so the tree does not grow
        // while the rest is read.
        if (too_deep_) return false;
        if (depth == 1) {
            if (event == Event::key) {
                // The key event precedes the value's own events, so the name is remembered until
                // the list starts.
                member_ = parsed.get_ref<const std::string&>();
            } else if (event == Event::array_start && member_ == "transitions") {
                // A repeated "transitions" member begins a fresh list, so entries of the earlier
                // one do not mix with it.
                transitions_ = TransitionList{};
                in_transitions_ = true;
            } else if (event == Event::array_end) {
                in_transitions_ = false;
            }
            // The list itself stays in the tree, emptied of its elements, so from_mapping can
            // still check that the member is a list.
            return true;
        }
        if (depth != 2 || !in_transitions_) return true;
        // An element is complete at its value or end event. Its start must return true, since
        // refusing it there would drop the element before its content was parsed.
        if (event != Event::value && event != Event::object_end && event != Event::array_end) return true;
        transitions_.push_back(parsed);
        // The entry is already packed in transitions_, so dropping it here frees its tree before
        // the next one is parsed.
        return false;
    }

    std::size_t open_ = 0;
    bool too_deep_ = false;
    std::string member_;
    bool in_transitions_ = false;
    TransitionList transitions_;
};

#ifndef _WIN32
// The bytes of an open file as the parser asks for them, read through a small buffer: a
// learning file never stands whole in memory while it is read.
class FileBytes {
public:
    // Keeps references to the descriptor and the path, so both must outlive this object.
    FileBytes(const platform::FileDescriptor& fd, const fs::path& path)
        : fd_(fd), path_(path), buffer_(std::make_unique<char[]>(BUFFER_SIZE)) {}

    // A single-pass iterator: copies share the one position held in FileBytes, so advancing one
    // advances them all.
    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char*;
        using reference = const char&;

        iterator() = default;
        explicit iterator(FileBytes* bytes) : bytes_(bytes) {}
        // Valid only after a comparison with the end iterator, because that comparison is what
        // fills the buffer.
        reference operator*() const { return bytes_->buffer_[bytes_->position_]; }
        iterator& operator++() {
            ++bytes_->position_;
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++*this;
            return before;
        }
        // Every iterator that has come to the end of the file equals the end iterator.
        bool operator==(const iterator& other) const { return at_end() == other.at_end(); }

    private:
        // Although const, this may read from the file, since the end is known only when a read
        // brings no more bytes.
        bool at_end() const { return bytes_ == nullptr || bytes_->exhausted(); }
        FileBytes* bytes_ = nullptr;
    };

    iterator begin() { return iterator(this); }
    iterator end() { return iterator(); }
    // JSON text never holds a raw NUL, and the parser takes one for the end of its input.
    bool held_nul() const { return held_nul_; }

private:
    static constexpr std::size_t BUFFER_SIZE = 16 * 1024;

    bool exhausted() {
        // The buffer is refilled only when used up. At the end of the file the read returns 0,
        // both position and length become 0, and the iterator equals end().
        if (position_ < length_) return false;
        fill();
        return position_ >= length_;
    }

    void fill() {
        ssize_t n = 0;
        do {
            // A read interrupted by a signal has failed without harm and is repeated. Other errors
            // must throw before the count is cast, as -1 would become a huge length.
            n = ::read(fd_.get(), buffer_.get(), BUFFER_SIZE);
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            throw fs::filesystem_error("could not read file", path_, std::error_code(errno, std::generic_category()));
        position_ = 0;
        length_ = static_cast<std::size_t>(n);
        // Counted over all refills, because the size check made when the file was opened says
        // nothing about bytes added since.
        read_ += length_;
        // A file that grows while it is read is held to the same limit.
        if (read_ > MAX_LEARNING_FILE_BYTES)
            platform::require_readable_kind(path_, fs::file_type::regular, read_, MAX_LEARNING_FILE_BYTES);
        if (std::memchr(buffer_.get(), '\0', length_) != nullptr) held_nul_ = true;
    }

    const platform::FileDescriptor& fd_;
    const fs::path& path_;
    std::unique_ptr<char[]> buffer_;
    std::size_t position_ = 0;
    std::size_t length_ = 0;
    std::uintmax_t read_ = 0;
    bool held_nul_ = false;
};
#endif

}  // namespace

Json FanProfile::to_json() const { return record_tree(*this); }

FanProfile FanProfile::from_json(const Json& value) {
    // The list names what may appear, and the reads below decide what must. Only fan_percent is
    // required, so an entry without the other members loads with no values and zero samples.
    const RecordReader r(value, "fan profile",
                         {"fan_percent", "samples", "stable_temperature", "stable_tmax", "hashrate_ths",
                          "room_temperature", "heating_rate", "cooling_rate", "effectiveness", "updated_at"});
    FanProfile p;
    // The type and the int range are checked, not whether the percentage is sensible.
    // _learned_recommendation clamps the value to the settings before it returns it.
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

Json TempBenchmarkProfile::to_json() const { return record_tree(*this); }

TempBenchmarkProfile TempBenchmarkProfile::from_json(const Json& value) {
    const RecordReader r(value, "temperature benchmark",
                         {"temp_bucket", "samples", "duration_seconds", "avg_hashrate_ths", "avg_hash_error_percent",
                          "avg_tmax", "avg_fan_percent", "live_samples", "live_hashrate_ths", "live_hash_error_percent",
                          "live_tmax", "live_fan_percent", "updated_at"});
    TempBenchmarkProfile p;
    // The bucket is the one required member. The averaged and the live values are separate sets,
    // and either may be absent from an entry.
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

// Computed from the two fields on each call, so it follows them when they change. from_mapping
// keeps the names found in the file instead of calling this.
std::string FrequencyTempBenchmarkProfile::key() const { return autotune_key(base_mhz, target_temperature); }

Json FrequencyTempBenchmarkProfile::to_json() const { return record_tree(*this); }

FrequencyTempBenchmarkProfile FrequencyTempBenchmarkProfile::from_json(const Json& value) {
    const RecordReader r(value, "autotune profile",
                         {"base_mhz", "target_temperature", "status", "reason", "samples", "duration_seconds",
                          "avg_hashrate_ths", "median_hashrate_ths", "avg_hash_error_percent", "avg_chip_temp_avg",
                          "avg_chip_temp_max", "avg_fan_percent", "avg_power_w", "frequency_mhz", "frequency_profile",
                          "updated_at", "expected_frequency_profile", "profile_verified", "profile_mismatch_count"});
    FrequencyTempBenchmarkProfile p;
    // These four members have no sensible default and must be present. The others fall back to
    // zero, false, an empty text or no value, so shorter entries still load.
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

Json LearningState::to_jsonable() const { return record_tree(*this); }

// Produces the members in the same order as to_jsonable, but without building the whole state as a
// second tree in memory.
void LearningState::write_text(const TextSink& sink) const {
    JsonTextWriter out(sink);
    write_record(out, *this);
    out.finish();
}

namespace {

// The member names of a transition record, as its compact text writes them; in a kept entry
// the name numbered i is the byte i + 1.
constexpr std::array<std::string_view, 11> TRANSITION_NAMES = {R"("from_fan":)",
                                                               R"("to_fan":)",
                                                               R"("from_temp":)",
                                                               R"("from_tmax":)",
                                                               R"("started_at":)",
                                                               R"("to_temp":)",
                                                               R"("to_tmax":)",
                                                               R"("elapsed_minutes":)",
                                                               R"("response_c_per_minute":)",
                                                               R"("effectiveness_c_per_minute_per_percent":)",
                                                               R"("completed_at":)"};

// Shortens an entry by replacing known member names with single bytes: {"from_fan":60,"to_fan":70}
// shrinks from 27 characters to 9. JSON texts must escape control characters, so the bytes 1 to 11
// cannot occur in the compact form. The input must be free of whitespace, as tab and newline are
// bytes 9 and 10. The table has to stay below 32 names to remain within the control characters.
std::string packed_transition(std::string_view compact) {
    std::string out;
    out.reserve(compact.size());
    // Only a quote that opens a text can begin a member name: a name's letters after an
    // escaped quote inside a text (a key that ends in "to_fan) are part of that text.
    bool in_text = false;
    for (std::size_t i = 0; i < compact.size();) {
        const char c = compact[i];
        if (in_text) {
            out.push_back(compact[i++]);
            // The character after a backslash is copied with it, so an escaped quote does not end
            // the text and an escaped backslash does not hide the quote behind it.
            if (c == '\\' && i < compact.size())
                out.push_back(compact[i++]);
            else if (c == '"')
                in_text = false;
            continue;
        }
        if (c == '"') {
            // The table's names include the closing quote and the colon. A longer name such as
            // "from_fan_x" therefore does not match, and neither does a value that merely reads
            // "from_fan".
            const auto name = std::find_if(TRANSITION_NAMES.begin(), TRANSITION_NAMES.end(),
                                           [&](std::string_view n) { return compact.substr(i).starts_with(n); });
            if (name != TRANSITION_NAMES.end()) {
                out.push_back(static_cast<char>(1 + (name - TRANSITION_NAMES.begin())));
                i += name->size();
                continue;
            }
            // Either an unlisted member name or a text value begins here. Its opening quote is
            // copied below and the rest is copied unchanged up to the closing quote.
            in_text = true;
        }
        out.push_back(compact[i++]);
    }
    // The room reserved for the full text is far more than the packed form usually needs, and the
    // entry is kept for long.
    out.shrink_to_fit();
    return out;
}

// The inverse of packed_transition, using the same table, so a name's number must mean the same in
// both.
std::string unpacked_transition(std::string_view packed) {
    std::string out;
    out.reserve(packed.size() * 2);
    for (const char c : packed) {
        // Where char is signed, bytes of non-ASCII letters are negative. As unsigned values they
        // lie above the table's numbers and are copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 1 && byte <= TRANSITION_NAMES.size())
            out.append(TRANSITION_NAMES[byte - 1]);
        else
            out.push_back(c);
    }
    return out;
}

}  // namespace

std::string TransitionList::compact_text(std::size_t index) const { return unpacked_transition(entries_[index]); }

void TransitionList::write(JsonTextWriter& out) const {
    out.begin_array();
    // The writer gets the packed entry together with the name table, so no entry is parsed back
    // into a tree for saving.
    for (const std::string& entry : entries_) out.compact_value(entry, TRANSITION_NAMES);
    out.end_array();
}

// Keeps the newest MAX_TRANSITIONS entries in order of arrival. When the list is full, the erase
// leaves one place free, which normally means dropping just the oldest entry.
void TransitionList::push_back(const Json& entry) {
    std::string text = packed_transition(json_compact(entry));
    if (entries_.size() >= MAX_TRANSITIONS)
        entries_.erase(entries_.begin(), entries_.end() - static_cast<std::ptrdiff_t>(MAX_TRANSITIONS - 1));
    entries_.push_back(std::move(text));
}

Json TransitionList::parse_entry(const std::string& text) { return Json::parse(unpacked_transition(text)); }

// Members that are missing keep the defaults of a new LearningState. The first unusable member
// throws, so a caller gets a complete state or none, not a half-filled one.
LearningState LearningState::from_mapping(const Json& data) {
    if (!data.is_object()) bad("learning data must be an object");
    const auto member = [&](const char* name) -> const Json* {
        const auto it = data.find(name);
        return it == data.end() ? nullptr : &*it;
    };
    LearningState state;
    // Read leniently, so a version stored as "1" or 1.0 is accepted where the strict readers would
    // refuse it.
    if (const Json* v = member("version")) state.version = lenient_int(*v, "version");
    state.profiles = integer_keyed_map<FanProfile>(data, "profiles");
    state.temp_benchmarks = integer_keyed_map<TempBenchmarkProfile>(data, "temp_benchmarks");
    // The names are taken as keys unchanged, and a record's own base_mhz and target_temperature
    // are not compared with them.
    if (const Json* v = member("frequency_temp_benchmarks")) {
        if (!v->is_object()) bad("frequency_temp_benchmarks must be an object");
        for (const auto& entry : v->items())
            state.frequency_temp_benchmarks.insert_or_assign(entry.key(),
                                                             FrequencyTempBenchmarkProfile::from_json(entry.value()));
    }
    if (const Json* v = member("transitions")) {
        if (!v->is_array()) bad("transitions must be a list");
        // Skips the oldest entries up front instead of packing them only to drop them. In the tree
        // that load passes, the list is already empty, because the parser took its elements out.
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
    // Null is refused here, unlike for the optional members above, because this value is a plain
    // number with no absent state.
    if (const Json* v = member("room_trend_c_per_minute"))
        state.room_trend_c_per_minute = lenient_real(*v, "room_trend_c_per_minute");
    if (const Json* v = member("thermal_inertia_minutes"))
        state.thermal_inertia_minutes = lenient_real(*v, "thermal_inertia_minutes");
    if (const Json* v = member("updated_at")) state.updated_at = strict_text(*v, "updated_at");
    return state;
}

fs::path invalid_learning_path(const fs::path& path) { return invalid_file_path(path); }

// load runs in the body, after the path, clock and file system are in place. A missing or damaged
// file still gives a usable store with an empty state.
LearningStore::LearningStore(fs::path path, std::shared_ptr<const Clock> clock,
                             std::shared_ptr<const platform::FileSystem> file_system)
    : path_(std::move(path)), clock_(std::move(clock)), file_system_(std::move(file_system)) {
    state = load();
}

LearningState LearningStore::load() {
    // A damaged file is kept for inspection under another name, learning starts over, and
    // the owner is told where the file went.
    const auto start_over = [this](const std::string& reason) {
        // move_error is filled by the attempt and handed to the warning along with the new path,
        // so the message can tell a successful move from a failed one.
        std::error_code move_error;
        const std::optional<fs::path> backup = move_aside(path_, move_error);
        get_logger().warning(Category{CATEGORY_WARNING}, "%s",
                             damaged_file_text("learning", path_, reason, backup, move_error, "learning starts over"));
        return LearningState{};
    };
    LearningFileParser parser;
    // Stays empty when the text is not valid JSON, which is handled after the try block, apart
    // from errors in reading the file.
    std::optional<Json> data;
    try {
#ifndef _WIN32
        const auto fd = platform::open_regular_file(path_, MAX_LEARNING_FILE_BYTES);
        if (!fd) return LearningState{};
        FileBytes bytes(*fd, path_);
        data = parser.parse(bytes.begin(), bytes.end());
        // The parser would stop at the NUL and accept what came before it, so its result is thrown
        // away even if it looks complete.
        if (bytes.held_nul()) data.reset();
#else
        const auto bytes = platform::read_regular_file(path_, MAX_LEARNING_FILE_BYTES);
        if (!bytes) return LearningState{};
        data = parser.parse(bytes->begin(), bytes->end());
        if (bytes->find('\0') != std::string::npos) data.reset();
#endif
    } catch (const platform::RefusedFileError& refused) {
        // Not a learning file the program wrote (a FIFO, a device, a folder, or far too big
        // for one): neither read nor moved; the next save replaces it.
        get_logger().warning(Category{CATEGORY_WARNING},
                             "learning file %s was not read: %s; learning starts empty and the next save replaces "
                             "the file",
                             path_.string(), refused.reason());
        return LearningState{};
    } catch (const std::exception& error) {
        // No file can be where a file stands in for a folder on the way: nothing to keep.
        std::error_code ec;
        // symlink_status does not follow a link at the path itself, so a link whose target is
        // missing still counts as something to keep.
        if (fs::symlink_status(path_, ec).type() == fs::file_type::not_found) return LearningState{};
        // The file may be fine (a passing I/O error, a lock of another program): it is neither
        // moved nor written over, and the next start reads it again.
        unread_ = true;
        get_logger().warning(Category{CATEGORY_WARNING},
                             "learning file %s could not be read (%s); learning starts empty and is not saved, "
                             "and the file is read again at the next start",
                             path_.string(), file_error_reason(error));
        return LearningState{};
    }
    // Reached only when the file was read to an answer, so moving it aside cannot hide a passing
    // read error.
    if (!data) return start_over(std::string(NOT_JSON_REASON));
    // Valid JSON of the wrong shape is not moved: the next save simply replaces it.
    if (!data->is_object()) return LearningState{};
    try {
        LearningState state = LearningState::from_mapping(*data);
        // The list built by from_mapping is empty here, since the parser kept the entries out of
        // the tree. Without this line the saved transitions would be lost at the next save.
        state.transitions = parser.take_transitions();
        return state;
    } catch (const LearningFileError& error) {
        // Wrong content inside a JSON object is treated as damage just like broken JSON: the file
        // is moved aside, and the reason names the member that failed.
        return start_over(error.what());
    }
}

void LearningStore::save() {
    // After a failed read the state in memory is empty, and writing it would replace learning data
    // that may be intact.
    if (unread_) return;
    if (!path_.parent_path().empty()) file_system_->create_directories(path_.parent_path());
    // Stamped before writing, so that the file carries the time of this save. Errors from the
    // folder creation or the write pass on to the caller.
    state.updated_at = _utc_now_text(*clock_);
    // Parent folders are not requested here because they were created just above.
    write_file_atomic_streamed(
        path_, [this](const TextSink& sink) { state.write_text(sink); }, std::nullopt, /*create_parents=*/false,
        *file_system_, FolderSync::skip);
}

// Returns true only after a completed write; false means there was nothing to write or writing is
// blocked by an earlier failed read.
bool LearningStore::save_changes() {
    if (!changed_ || unread_) return false;
    // Set before the write, so an attempt that throws is counted as well.
    last_write_attempt_ = clock_->monotonic();
    save();
    // Cleared only once save has returned. If it throws, the state remains marked as changed and a
    // later call tries again.
    changed_ = false;
    return true;
}

}  // namespace quillmont
