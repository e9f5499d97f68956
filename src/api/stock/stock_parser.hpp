#pragma once
// Reading the stock firmware's cgminer-style replies: the reply grammar (text form, JSON
// flattening, flat field map, sections, typed lookups, search by field name), the telemetry
// extractors built on it and the statistics and chip-statistics parsers. The byte matchers
// and the field index live in api/field_index.hpp, the JSON reader in api/json_flattener.hpp.
// Stateless free functions in namespace quillmont::stock_parser (the parser keeps no state,
// so it is a namespace, not a class); any thread may call any of them at the same time.
//
// Replies are untrusted: no function here crashes or loops without end on any byte sequence,
// time and memory stay in proportion to the reply, and only the cases named below raise.
// Character classes: white space is Unicode white space (as trim() counts it); digits and the
// "letter, digit or underscore" that must not precede a field name are ASCII.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmont {

struct ChipTelemetry;
struct MinerStats;

namespace stock_parser {

namespace matching {
class FieldIndex;
}

// An ordered map from text to text. Storing a key again keeps its first place and takes the
// new value. Lookups by exact key stay cheap for records with very many items.
class FieldMap {
public:
    using Entry = std::pair<std::string, std::string>;
    using const_iterator = std::vector<Entry>::const_iterator;

    void set(std::string key, std::string value);
    // The value stored under exactly this key, or nullptr.
    const std::string* find(std::string_view key) const;

    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const std::vector<Entry>& entries() const { return entries_; }

    friend bool operator==(const FieldMap& a, const FieldMap& b) { return a.entries_ == b.entries_; }

private:
    std::vector<Entry> entries_;
    // Key -> position in entries_, built only once a map grows past a few entries. A tree,
    // not a hash table, so that no choice of keys makes lookups slow.
    std::map<std::string, std::size_t, std::less<>> index_;
};

using SectionList = std::vector<FieldMap>;

// The key of a section that holds the record's name, upper-cased.
inline constexpr std::string_view SECTION_KEY = "__section__";

// ---- Reply grammar -------------------------------------------------------------------------

// The text form of a reply: blanks, then NULs trimmed at both ends; a reply that is one
// complete JSON document becomes its flattening; anything else stays as it is. Invalid UTF-8
// is decoded with U+FFFD first.
std::string _coerce_to_text(std::string_view response);
// The words of a JSON value joined by single blanks: a string member gives name=value, any
// other member its name and then the words of its value; reals in their printed form,
// truth values as "True"/"False", null nothing.
std::string _flatten_json(const nlohmann::ordered_json& value);

// Both readers below take a backslash before ",", "|", "=" or a backslash as that character
// itself, neither separator nor escape (cgminer escapes them inside values: "User=a\,b" is
// the user "a,b"); any other backslash is an ordinary character.

// Every key=value item of the whole text (split at "|" and ","), keys trimmed and
// upper-cased, values trimmed; empty keys or values are skipped, a later value wins.
FieldMap _extract_delimited_fields(std::string_view text);
// One map per "|"-separated record: the first pair, SECTION_KEY with the record name, then
// the other pairs (keys as written, values possibly empty). Records without items are skipped.
SectionList _parse_delimited_sections(std::string_view text);
// Of those, only the sections whose name is one of `names` (upper-case), for readers that
// need a few records of a long reply.
SectionList _parse_delimited_sections(std::string_view text, std::span<const std::string_view> names);

// The first entry in map order whose key equals `name` ignoring ASCII case and whose value
// is not empty.
std::optional<std::string> _field_value(const FieldMap& fields, std::string_view name);
// The first number of that value.
std::optional<double> _field_float(const FieldMap& fields, std::string_view name);
std::optional<double> _field_number(const FieldMap& fields, std::string_view name);
// _field_float rounded half to even.
std::optional<std::int64_t> _field_int(const FieldMap& fields, std::string_view name);
// "1", "true", "yes", "y", "alive" / "0", "false", "no", "n", "dead" (trimmed, any case).
std::optional<bool> _field_bool(const FieldMap& fields, std::string_view name);

// Every number written as an optional "-", digits and an optional "." with digits, left to
// right. Digit runs too long for a finite double are left out.
std::vector<double> _numbers(std::string_view text);
// The raw value of field `name` anywhere in the text: the first name[...] content (possibly
// empty), else the first name=value run; the name must not follow an ASCII letter, digit or
// underscore and is matched literally and case-sensitively.
std::optional<std::string> _extract_field_text(std::string_view text, std::string_view name);
// The value of the first "Msg=" that starts a word and is followed by a value: the text up
// to the next unescaped "," or "|", trimmed, its escapes read as the characters they stand
// for; without one, the first 200 characters of the text.
std::string _extract_message(std::string_view text);
// The element at `index`; absent when `values` is null or too short.
std::optional<std::int64_t> _list_get(const std::vector<std::int64_t>* values, std::size_t index);

// ---- Telemetry extraction ------------------------------------------------------------------

// A hashrate field of a reply and the unit word of its values ("ths", "ghs" or "mhs").
struct RateField {
    std::string_view key;
    std::string_view unit;
};

inline constexpr std::array<RateField, 10> RATE_FIELDS{{
    {"THSspd", "ths"},
    {"THSavg", "ths"},
    {"GHSspd", "ghs"},
    {"GHSavg", "ghs"},
    {"MHS 30s", "mhs"},
    {"MHS 5s", "mhs"},
    {"MHS av", "mhs"},
    {"MHS 1m", "mhs"},
    {"MHS 5m", "mhs"},
    {"MHS 15m", "mhs"},
}};
inline constexpr std::array<RateField, 5> LIVE_RATE_FIELDS{{
    {"THS 5s", "ths"},
    {"GHS 5s", "ghs"},
    {"MHS 5s", "mhs"},
    {"THSspd", "ths"},
    {"GHSspd", "ghs"},
}};
inline constexpr std::array<RateField, 5> AVG_RATE_FIELDS{{
    {"THS av", "ths"},
    {"THSavg", "ths"},
    {"GHS av", "ghs"},
    {"GHSavg", "ghs"},
    {"MHS av", "mhs"},
}};

using Names = std::initializer_list<std::string_view>;
using NameList = std::span<const std::string_view>;

// The first number of the field.
std::optional<double> _extract_number(std::string_view text, std::string_view name);
// For the first name with a number: that number rounded half to even.
std::optional<std::int64_t> _extract_int(std::string_view text, Names names);
std::optional<std::int64_t> _extract_int(std::string_view text, NameList names);
// As _extract_int, but a number only counts when it lies in 0..100.
std::optional<std::int64_t> _extract_percent(std::string_view text, Names names);
std::optional<std::int64_t> _extract_percent(std::string_view text, NameList names);
// As _extract_percent, unrounded.
std::optional<double> _extract_percent_number(std::string_view text, Names names);
std::optional<double> _extract_percent_number(std::string_view text, NameList names);
// For the first name with a number in -40..200: the largest such number for mode "max",
// their mean for any other mode.
std::optional<double> _extract_temperature(std::string_view text, Names names, std::string_view mode = "avg");
std::optional<double> _extract_temperature(std::string_view text, NameList names, std::string_view mode = "avg");
// Watts from Power/PowerW/MPO, else ATA1/ATA2, else the fifth number of PS; positive only.
std::optional<double> _extract_power(std::string_view text);
// TH/s from RATE_FIELDS.
std::optional<double> _extract_hashrate(std::string_view text);
// TH/s from "THS <window>", "GHS <window>", "MHS <window>".
std::optional<double> _extract_hashrate_window(std::string_view text, std::string_view window);
// TH/s from the first field of the table that holds a number (zero included).
std::optional<double> _extract_hashrate_fields(std::string_view text, std::span<const RateField> fields);
// Throws std::invalid_argument "unsupported hashrate unit: <unit>" for another unit word.
double _hashrate_to_ths(double value, std::string_view unit);
// prefix<digits>[numbers] lists by index, numbers rounded half to even; a later list of the
// same index replaces the earlier one.
std::map<std::int64_t, std::vector<std::int64_t>> _extract_indexed_int_lists(std::string_view text,
                                                                             std::string_view prefix);
// Chip rows from the PVT_T, PVT_V and MW lists of a statistics reply.
std::vector<ChipTelemetry> _extract_chip_telemetry(std::string_view text);

// The same extractors over an index of a text (api/field_index.hpp), with the same results:
// for parsers that look up many fields of one reply, which then pass over it only once.
std::optional<double> _extract_number(const matching::FieldIndex& index, std::string_view name);
std::optional<std::int64_t> _extract_int(const matching::FieldIndex& index, Names names);
std::optional<double> _extract_hashrate_window(const matching::FieldIndex& index, std::string_view window);
std::optional<double> _extract_hashrate_fields(const matching::FieldIndex& index, std::span<const RateField> fields);

// ---- The readings of a statistics reply ------------------------------------------------------

// How a reading is taken from the fields of its names, by the extractors above.
enum class StatsKind : std::uint8_t {
    temperature,     // _extract_temperature, mode "avg"
    percent,         // _extract_percent
    percent_number,  // _extract_percent_number
    integer,         // _extract_int
    number,          // _extract_number of the one name
    text,            // _extract_field_text of the one name
    hashrate,        // _extract_hashrate_fields of the rate fields
};

// The names a reading is looked up by, in the order they are tried.
class StatsNames {
public:
    static constexpr std::size_t MAX = 5;
    // A list longer than MAX does not compile: raise MAX.
    constexpr StatsNames(std::initializer_list<std::string_view> names) {
        for (std::string_view name : names) names_[count_++] = name;
    }
    constexpr NameList list() const { return {names_.data(), count_}; }

private:
    std::array<std::string_view, MAX> names_{};
    std::size_t count_ = 0;
};

// One reading of the statistics reply with no rule of its own: the names it is found by in
// the reply (the same in its JSON and text forms; for a hashrate, the rate fields with their
// units), the kind of value and the field of the reading it fills (the member of its kind's
// type; the other two are null). parse_stats reads every row, the names the JSON reader
// watches for come from the rows, and the former reading the tests and the fuzz target hold
// parse_stats to reads the same rows. The chip temperatures (each stands in for the other),
// the power (three kinds of source) and the chip rows have rules of their own and are read
// beside the rows.
struct StatsReading {
    StatsKind kind;
    StatsNames names;
    std::span<const RateField> rates;
    std::optional<double> MinerStats::*number = nullptr;
    std::optional<std::int64_t> MinerStats::*integer = nullptr;
    std::optional<std::string> MinerStats::*text = nullptr;
};
// The rows, in the order of the reading's fields.
std::span<const StatsReading> stats_readings();

// The names of the readings with rules of their own: the chip temperatures, the power's
// sources in the order they are tried and the prefixes of the chip lists.
inline constexpr std::array<std::string_view, 3> CHIP_TEMP_AVG_NAMES{"TAvg", "T Avg", "MTavg"};
inline constexpr std::array<std::string_view, 3> CHIP_TEMP_MAX_NAMES{"TMax", "T Max", "MTmax"};
inline constexpr std::array<std::string_view, 3> POWER_NAMES{"Power", "PowerW", "MPO"};
inline constexpr std::array<std::string_view, 2> POWER_LIST_NAMES{"ATA1", "ATA2"};
inline constexpr std::string_view POWER_SUPPLY_NAME = "PS";
inline constexpr std::string_view CHIP_TEMPERATURE_PREFIX = "PVT_T";
inline constexpr std::string_view CHIP_VOLTAGE_PREFIX = "PVT_V";
inline constexpr std::string_view CHIP_WORK_PREFIX = "MW";

// ---- Parsers -------------------------------------------------------------------------------

// An "estats" or "stats" reply. Throws VuzizoMalformedResponse "missing chip temperatures in
// API response" when neither chip temperature can be read; nothing else.
MinerStats parse_stats(std::string_view response);
// The CHIPSTATS[...] reply of the per-chip statistics command. Throws VuzizoMalformedResponse
// "missing CHIPSTATS payload" or "empty CHIPSTATS payload".
std::vector<ChipTelemetry> parse_chip_stats(std::string_view response);

}  // namespace stock_parser

// The parser under the name the rest of the system knows it by.
namespace VuzizoStatsParser = stock_parser;

}  // namespace quillmont
