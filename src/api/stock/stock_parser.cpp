#include "api/stock/stock_parser.hpp"

#include <algorithm>
#include <stdexcept>

#include "api/errors.hpp"
#include "api/field_index.hpp"
#include "api/json_flattener.hpp"
#include "api/records.hpp"
#include "common/numbers.hpp"
#include "common/text.hpp"

namespace quillmont::stock_parser {

namespace {

using namespace matching;

template <class Search>
std::optional<double> number_of(const Search& search, std::string_view name) {
    const auto field = field_text(search, name);
    if (!field) return std::nullopt;
    return first_number(*field);
}

template <class Search, class NameRange>
std::optional<std::int64_t> int_of(const Search& search, const NameRange& names) {
    for (std::string_view name : names)
        if (const auto v = number_of(search, name)) return round_half_even(*v);
    return std::nullopt;
}

template <class Search, class NameRange>
std::optional<double> percent_number_of(const Search& search, const NameRange& names) {
    for (std::string_view name : names) {
        const auto v = number_of(search, name);
        if (v && *v >= 0.0 && *v <= 100.0) return v;
    }
    return std::nullopt;
}

template <class Search, class NameRange>
std::optional<std::int64_t> percent_of(const Search& search, const NameRange& names) {
    const auto v = percent_number_of(search, names);
    if (!v) return std::nullopt;
    return round_half_even(*v);
}

template <class Search, class NameRange>
std::optional<double> temperature_of(const Search& search, const NameRange& names, bool want_max) {
    for (std::string_view name : names) {
        const auto field = field_text(search, name);
        if (!field) continue;
        double best = 0.0, sum = 0.0;
        std::size_t count = 0;
        for_each_number(*field, [&](double v) {
            if (v < -40.0 || v > 200.0) return false;
            if (count == 0 || v > best) best = v;
            sum += v;
            ++count;
            return false;
        });
        if (count == 0) continue;
        return want_max ? best : sum / static_cast<double>(count);
    }
    return std::nullopt;
}

template <class Search>
std::optional<double> power_of(const Search& search) {
    for (std::string_view name : POWER_NAMES) {
        const auto v = number_of(search, name);
        if (v && *v > 0.0) return v;
    }
    for (std::string_view name : POWER_LIST_NAMES) {
        const auto field = field_text(search, name);
        if (!field || field->empty()) continue;
        const auto v = first_number(*field);
        if (v && *v > 0.0) return v;
    }
    if (const auto field = field_text(search, POWER_SUPPLY_NAME); field && !field->empty()) {
        std::optional<double> fifth;
        std::size_t seen = 0;
        for_each_number(*field, [&](double v) {
            if (++seen == 5) fifth = v;
            return seen == 5;
        });
        if (fifth && *fifth > 0.0) return fifth;
    }
    return std::nullopt;
}

template <class Search>
std::optional<double> hashrate_of(const Search& search, std::span<const RateField> fields) {
    for (const RateField& field : fields)
        if (const auto v = number_of(search, field.key)) return _hashrate_to_ths(*v, field.unit);
    return std::nullopt;
}

template <class Search>
std::map<std::int64_t, std::vector<std::int64_t>> indexed_int_lists(const Search& search, std::string_view prefix) {
    const std::string_view text = search.text();
    std::map<std::int64_t, std::vector<std::int64_t>> lists;
    std::size_t resume = 0;  // matches do not overlap: the next one starts after the last "]"
    search.scan(prefix, [&](std::size_t p) {
        if (p < resume) return false;
        const std::size_t q = p + prefix.size();
        std::size_t d = q;
        while (d < text.size() && is_digit(text[d])) ++d;
        if (d == q || d >= text.size() || text[d] != '[') return false;
        const std::size_t close = text.find(']', d + 1);
        if (close == npos) return true;  // no "]" left: no later match either
        const std::string_view content = text.substr(d + 1, close - d - 1);
        std::vector<std::int64_t> values;
        values.reserve(content.size() / 2 + 1);  // numbers are at least a digit and a blank apart
        for_each_rounded(content, [&](std::int64_t v) { values.push_back(v); });
        lists[digits_value(text.substr(q, d - q))] = std::move(values);
        resume = close + 1;
        return false;
    });
    return lists;
}

template <class Search>
std::vector<ChipTelemetry> chip_telemetry_of(const Search& search) {
    const auto temperatures = indexed_int_lists(search, CHIP_TEMPERATURE_PREFIX);
    const auto voltages = indexed_int_lists(search, CHIP_VOLTAGE_PREFIX);
    const auto work = indexed_int_lists(search, CHIP_WORK_PREFIX);
    std::vector<std::int64_t> miners;
    for (const auto* lists : {&temperatures, &voltages, &work})
        for (const auto& entry : *lists) miners.push_back(entry.first);
    std::sort(miners.begin(), miners.end());
    miners.erase(std::unique(miners.begin(), miners.end()), miners.end());

    const auto list_of = [](const auto& lists, std::int64_t miner) -> const std::vector<std::int64_t>* {
        const auto it = lists.find(miner);
        return it == lists.end() ? nullptr : &it->second;
    };
    std::vector<ChipTelemetry> chips;
    std::size_t total = 0;
    for (const std::int64_t miner : miners) {
        std::size_t count = 0;
        for (const auto* lists : {&temperatures, &voltages, &work})
            if (const auto* list = list_of(*lists, miner)) count = std::max(count, list->size());
        total += count;
    }
    chips.reserve(total);
    std::int64_t running = 1;
    for (const std::int64_t miner : miners) {
        const auto* t = list_of(temperatures, miner);
        const auto* v = list_of(voltages, miner);
        const auto* w = list_of(work, miner);
        std::size_t count = 0;
        for (const auto* list : {t, v, w})
            if (list != nullptr) count = std::max(count, list->size());
        for (std::size_t p = 0; p < count; ++p) {
            ChipTelemetry chip(running++, miner, static_cast<std::int64_t>(p) + 1);
            if (const auto temp = _list_get(t, p); temp && *temp > -200)
                chip.temperature_c = static_cast<double>(*temp);
            if (const auto mv = _list_get(v, p)) chip.voltage_mv = static_cast<double>(*mv);
            chip.matching_work = _list_get(w, p);
            chips.push_back(std::move(chip));
        }
    }
    return chips;
}

}  // namespace

// ---- FieldMap --------------------------------------------------------------------------------

namespace {
constexpr std::size_t INDEX_FROM = 48;  // below this a linear search is cheaper than a tree
}

void FieldMap::set(std::string key, std::string value) {
    if (!index_.empty()) {
        const auto it = index_.find(key);
        if (it != index_.end()) {
            entries_[it->second].second = std::move(value);
            return;
        }
    } else {
        for (Entry& entry : entries_) {
            if (entry.first == key) {
                entry.second = std::move(value);
                return;
            }
        }
    }
    entries_.emplace_back(std::move(key), std::move(value));
    if (!index_.empty()) {
        index_.emplace(entries_.back().first, entries_.size() - 1);
    } else if (entries_.size() > INDEX_FROM) {
        for (std::size_t k = 0; k < entries_.size(); ++k) index_.emplace(entries_[k].first, k);
    }
}

const std::string* FieldMap::find(std::string_view key) const {
    if (!index_.empty()) {
        const auto it = index_.find(key);
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    for (const Entry& entry : entries_)
        if (entry.first == key) return &entry.second;
    return nullptr;
}

// ---- Reply grammar ---------------------------------------------------------------------------

std::string _coerce_to_text(std::string_view response) {
    std::string sanitized;
    if (!is_ascii_text(response) && !is_valid_utf8(response)) {
        sanitized = sanitize_utf8(response);
        response = sanitized;
    }
    std::string_view text = trim_view(response);
    const std::size_t b = text.find_first_not_of('\0');
    if (b == npos) return {};
    text = text.substr(b, text.find_last_not_of('\0') - b + 1);
    if (may_be_json(text)) {
        if (auto flat = flatten_json_document(text)) return std::move(*flat);
    }
    return std::string(text);
}

std::string _flatten_json(const nlohmann::ordered_json& value) { return flatten_json_value(value); }

namespace {

// cgminer writes these four characters inside a value with a backslash before them.
bool is_escapable(char c) { return c == ',' || c == '|' || c == '=' || c == '\\'; }

// Calls f(item) for every item between separators `a` and `b`. With `escapes`, a backslash
// takes the escapable character after it out of play as a separator.
template <class F>
void for_each_item(std::string_view text, char a, char b, F&& f, bool escapes = false) {
    std::size_t start = 0;
    for (std::size_t k = 0; k <= text.size(); ++k) {
        if (k == text.size() || text[k] == a || text[k] == b) {
            f(text.substr(start, k - start));
            start = k + 1;
        } else if (escapes && text[k] == '\\' && k + 1 < text.size() && is_escapable(text[k + 1])) {
            ++k;
        }
    }
}

// The first "=" that is not escaped.
std::size_t find_unescaped_equals(std::string_view item) {
    for (std::size_t k = 0; k < item.size(); ++k) {
        if (item[k] == '=') return k;
        if (item[k] == '\\' && k + 1 < item.size() && is_escapable(item[k + 1])) ++k;
    }
    return npos;
}

// The text with each escape replaced by the character it stands for; any other backslash
// stays as it is.
std::string unescape(std::string_view text) {
    if (text.find('\\') == npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '\\' && k + 1 < text.size() && is_escapable(text[k + 1])) ++k;
        out.push_back(text[k]);
    }
    return out;
}

// Splits a reply into items and key=value pairs, honouring the escapes only when the reply
// holds a backslash at all, so plain replies take the plain loops.
class ItemReader {
public:
    explicit ItemReader(std::string_view text) : escaped_(text.find('\\') != npos) {}

    template <class F>
    void items(std::string_view text, char a, char b, F&& f) const {
        for_each_item(text, a, b, f, escaped_);
    }
    std::size_t equals_in(std::string_view item) const {
        return escaped_ ? find_unescaped_equals(item) : item.find('=');
    }
    std::string plain(std::string_view part) const { return escaped_ ? unescape(part) : std::string(part); }

    // Whether a record is named one of `names` (upper-case): its first non-empty item, cut
    // at its first "=", trimmed and upper-cased. Reads only as far as that item, so that a
    // reader wanting a few records does not split the others.
    bool named_one_of(std::string_view record, std::span<const std::string_view> names) const {
        std::size_t start = 0;
        while (start <= record.size()) {
            std::size_t end = start;
            while (end < record.size() && record[end] != ',') {
                if (escaped_ && record[end] == '\\' && end + 1 < record.size() && is_escapable(record[end + 1])) ++end;
                ++end;
            }
            const std::string_view item = trim_view(record.substr(start, end - start));
            if (!item.empty()) {
                const std::size_t eq = equals_in(item);
                const std::string name = ascii_upper(plain(eq == npos ? item : trim_view(item.substr(0, eq))));
                return std::find(names.begin(), names.end(), name) != names.end();
            }
            start = end + 1;
        }
        return false;
    }

private:
    bool escaped_;
};

}  // namespace

FieldMap _extract_delimited_fields(std::string_view text) {
    const ItemReader reader(text);
    FieldMap fields;
    reader.items(text, '|', ',', [&](std::string_view item) {
        const std::size_t eq = reader.equals_in(item);
        if (eq == npos) return;
        const std::string_view key = trim_view(item.substr(0, eq));
        const std::string_view value = trim_view(item.substr(eq + 1));
        if (key.empty() || value.empty()) return;
        fields.set(ascii_upper(reader.plain(key)), reader.plain(value));
    });
    return fields;
}

namespace {

SectionList delimited_sections(std::string_view text, std::span<const std::string_view> only) {
    const ItemReader reader(text);
    SectionList sections;
    // Leading and trailing "|" only make empty records, which are skipped like any other.
    reader.items(text, '|', '|', [&](std::string_view record) {
        if (!only.empty() && !reader.named_one_of(record, only)) return;
        FieldMap section;
        bool named = false;
        bool wanted = true;
        reader.items(record, ',', ',', [&](std::string_view raw) {
            if (!wanted) return;
            const std::string_view item = trim_view(raw);
            if (item.empty()) return;
            const std::size_t eq = reader.equals_in(item);
            if (!named) {
                named = true;
                const std::string key = reader.plain(eq == npos ? item : trim_view(item.substr(0, eq)));
                std::string name = ascii_upper(key);
                if (!only.empty()) wanted = std::find(only.begin(), only.end(), name) != only.end();
                if (!wanted) return;
                if (eq != npos) section.set(key, reader.plain(trim_view(item.substr(eq + 1))));
                section.set(std::string(SECTION_KEY), std::move(name));
                return;
            }
            if (eq == npos) return;
            const std::string_view key = trim_view(item.substr(0, eq));
            if (key.empty()) return;
            section.set(reader.plain(key), reader.plain(trim_view(item.substr(eq + 1))));
        });
        if (named && wanted) sections.push_back(std::move(section));
    });
    return sections;
}

}  // namespace

SectionList _parse_delimited_sections(std::string_view text) { return delimited_sections(text, {}); }

SectionList _parse_delimited_sections(std::string_view text, std::span<const std::string_view> names) {
    if (names.empty()) return {};
    return delimited_sections(text, names);
}

std::optional<std::string> _field_value(const FieldMap& fields, std::string_view name) {
    for (const auto& [key, value] : fields)
        if (!value.empty() && iequals_ascii(key, name)) return value;
    return std::nullopt;
}

std::optional<double> _field_float(const FieldMap& fields, std::string_view name) {
    const auto value = _field_value(fields, name);
    if (!value) return std::nullopt;
    return first_number(*value);
}

std::optional<double> _field_number(const FieldMap& fields, std::string_view name) {
    return _field_float(fields, name);
}

std::optional<std::int64_t> _field_int(const FieldMap& fields, std::string_view name) {
    const auto value = _field_float(fields, name);
    if (!value) return std::nullopt;
    return round_half_even(*value);
}

std::optional<bool> _field_bool(const FieldMap& fields, std::string_view name) {
    const auto value = _field_value(fields, name);
    if (!value) return std::nullopt;
    const std::string word = ascii_lower(trim_view(*value));
    for (std::string_view yes : {"1", "true", "yes", "y", "alive"})
        if (word == yes) return true;
    for (std::string_view no : {"0", "false", "no", "n", "dead"})
        if (word == no) return false;
    return std::nullopt;
}

std::vector<double> _numbers(std::string_view text) {
    std::vector<double> numbers;
    for_each_number(text, [&](double v) {
        numbers.push_back(v);
        return false;
    });
    return numbers;
}

std::optional<std::string> _extract_field_text(std::string_view text, std::string_view name) {
    const auto field = field_text(DirectSearch(text), name);
    if (!field) return std::nullopt;
    return std::string(*field);
}

std::string _extract_message(std::string_view text) {
    constexpr std::string_view MSG_KEY = "Msg=";
    for (std::size_t p = text.find(MSG_KEY); p != npos; p = text.find(MSG_KEY, p + 1)) {
        if (p > 0 && is_word(text[p - 1])) continue;
        const std::size_t q = p + MSG_KEY.size();
        if (q >= text.size() || text[q] == '|' || text[q] == ',') continue;
        // The message is one value of its record, as every other field is: it ends at the
        // record's next separator, so a refusal does not carry the "Description=" after it,
        // and a comma the miner escaped stays part of the text.
        std::size_t end = q;
        while (end < text.size() && text[end] != '|' && text[end] != ',') {
            if (text[end] == '\\' && end + 1 < text.size() && is_escapable(text[end + 1])) ++end;
            ++end;
        }
        return unescape(trim_view(text.substr(q, end - q)));
    }
    return cp_cut(text, 200);
}

std::optional<std::int64_t> _list_get(const std::vector<std::int64_t>* values, std::size_t index) {
    if (values == nullptr || index >= values->size()) return std::nullopt;
    return (*values)[index];
}

// ---- Telemetry extraction --------------------------------------------------------------------

std::optional<double> _extract_number(std::string_view text, std::string_view name) {
    return number_of(DirectSearch(text), name);
}

std::optional<std::int64_t> _extract_int(std::string_view text, Names names) {
    return int_of(DirectSearch(text), names);
}

std::optional<std::int64_t> _extract_int(std::string_view text, NameList names) {
    return int_of(DirectSearch(text), names);
}

std::optional<std::int64_t> _extract_percent(std::string_view text, Names names) {
    return percent_of(DirectSearch(text), names);
}

std::optional<std::int64_t> _extract_percent(std::string_view text, NameList names) {
    return percent_of(DirectSearch(text), names);
}

std::optional<double> _extract_percent_number(std::string_view text, Names names) {
    return percent_number_of(DirectSearch(text), names);
}

std::optional<double> _extract_percent_number(std::string_view text, NameList names) {
    return percent_number_of(DirectSearch(text), names);
}

std::optional<double> _extract_temperature(std::string_view text, Names names, std::string_view mode) {
    return temperature_of(DirectSearch(text), names, mode == "max");
}

std::optional<double> _extract_temperature(std::string_view text, NameList names, std::string_view mode) {
    return temperature_of(DirectSearch(text), names, mode == "max");
}

std::optional<double> _extract_power(std::string_view text) { return power_of(DirectSearch(text)); }

std::optional<double> _extract_hashrate(std::string_view text) { return hashrate_of(DirectSearch(text), RATE_FIELDS); }

namespace {

template <class Search>
std::optional<double> hashrate_window_of(const Search& search, std::string_view window) {
    const std::string ths = "THS " + std::string(window);
    const std::string ghs = "GHS " + std::string(window);
    const std::string mhs = "MHS " + std::string(window);
    const std::array<RateField, 3> fields{{{ths, "ths"}, {ghs, "ghs"}, {mhs, "mhs"}}};
    return hashrate_of(search, fields);
}

}  // namespace

std::optional<double> _extract_hashrate_window(std::string_view text, std::string_view window) {
    return hashrate_window_of(DirectSearch(text), window);
}

std::optional<double> _extract_hashrate_fields(std::string_view text, std::span<const RateField> fields) {
    return hashrate_of(DirectSearch(text), fields);
}

std::optional<double> _extract_number(const FieldIndex& index, std::string_view name) { return number_of(index, name); }

std::optional<std::int64_t> _extract_int(const FieldIndex& index, Names names) { return int_of(index, names); }

std::optional<double> _extract_hashrate_window(const FieldIndex& index, std::string_view window) {
    return hashrate_window_of(index, window);
}

std::optional<double> _extract_hashrate_fields(const FieldIndex& index, std::span<const RateField> fields) {
    return hashrate_of(index, fields);
}

double _hashrate_to_ths(double value, std::string_view unit) {
    if (unit == "ths") return value;
    if (unit == "ghs") return value / 1000.0;
    if (unit == "mhs") return value / 1000000.0;
    throw std::invalid_argument("unsupported hashrate unit: " + std::string(unit));
}

std::map<std::int64_t, std::vector<std::int64_t>> _extract_indexed_int_lists(std::string_view text,
                                                                             std::string_view prefix) {
    return indexed_int_lists(DirectSearch(text), prefix);
}

std::vector<ChipTelemetry> _extract_chip_telemetry(std::string_view text) {
    return chip_telemetry_of(DirectSearch(text));
}

// ---- Parsers ---------------------------------------------------------------------------------

namespace {

constexpr StatsReading temperature_reading(StatsNames names, std::optional<double> MinerStats::*field) {
    return {StatsKind::temperature, names, {}, field};
}
constexpr StatsReading percent_reading(StatsNames names, std::optional<std::int64_t> MinerStats::*field) {
    return {StatsKind::percent, names, {}, nullptr, field};
}
constexpr StatsReading percent_number_reading(StatsNames names, std::optional<double> MinerStats::*field) {
    return {StatsKind::percent_number, names, {}, field};
}
constexpr StatsReading integer_reading(StatsNames names, std::optional<std::int64_t> MinerStats::*field) {
    return {StatsKind::integer, names, {}, nullptr, field};
}
constexpr StatsReading number_reading(std::string_view name, std::optional<double> MinerStats::*field) {
    return {StatsKind::number, {name}, {}, field};
}
constexpr StatsReading text_reading(std::string_view name, std::optional<std::string> MinerStats::*field) {
    return {StatsKind::text, {name}, {}, nullptr, nullptr, field};
}
constexpr StatsReading hashrate_reading(std::span<const RateField> rates, std::optional<double> MinerStats::*field) {
    return {StatsKind::hashrate, {}, rates, field};
}

// Every reading of the statistics reply without a rule of its own: one row each, in the
// order of the reading's fields.
constexpr std::array STATS_READINGS{
    temperature_reading({"OTemp", "Exhaust", "ExhaustTemp", "Exhaust Temperature", "Temp"},
                        &MinerStats::exhaust_temperature),
    percent_reading({"FanR", "Fan", "FanPercent", "Fan Speed"}, &MinerStats::fan_percent),
    integer_reading({"Fan1", "Fan 1", "fan_rpm"}, &MinerStats::fan_rpm),
    hashrate_reading(RATE_FIELDS, &MinerStats::hashrate_ths),
    hashrate_reading(LIVE_RATE_FIELDS, &MinerStats::hashrate_live_ths),
    hashrate_reading(AVG_RATE_FIELDS, &MinerStats::hashrate_average_ths),
    percent_number_reading({"DH", "DHspd"}, &MinerStats::hash_error_percent),
    number_reading("Freq", &MinerStats::frequency_mhz),
    text_reading("SF0", &MinerStats::frequency_profile),
    text_reading("PLL0", &MinerStats::pll_profile),
    integer_reading({"WORKMODE"}, &MinerStats::work_mode),
    integer_reading({"WORKLEVEL"}, &MinerStats::work_level),
    integer_reading({"Volume"}, &MinerStats::speaker_volume),
    integer_reading({"HW"}, &MinerStats::hardware_errors),
    integer_reading({"DHW"}, &MinerStats::device_hardware_errors),
    integer_reading({"Elapsed"}, &MinerStats::elapsed_seconds),
};

// A set of names in the order first added, built at compile time.
template <std::size_t N>
struct NameSet {
    std::array<std::string_view, N> items{};
    std::size_t count = 0;

    constexpr void add(std::string_view name) {
        for (std::size_t k = 0; k < count; ++k)
            if (items[k] == name) return;
        items[count++] = name;  // past N does not compile: raise the bound below
    }
};

constexpr std::size_t NAME_BOUND = 128;

// Every field name and list prefix the statistics reader looks up: the rows' and those of
// the readings with rules of their own.
constexpr NameSet<NAME_BOUND> stats_name_set() {
    NameSet<NAME_BOUND> set;
    for (std::string_view name : CHIP_TEMP_AVG_NAMES) set.add(name);
    for (std::string_view name : CHIP_TEMP_MAX_NAMES) set.add(name);
    for (const StatsReading& reading : STATS_READINGS) {
        for (std::string_view name : reading.names.list()) set.add(name);
        for (const RateField& rate : reading.rates) set.add(rate.key);
    }
    for (std::string_view name : POWER_NAMES) set.add(name);
    for (std::string_view name : POWER_LIST_NAMES) set.add(name);
    set.add(POWER_SUPPLY_NAME);
    set.add(CHIP_TEMPERATURE_PREFIX);
    set.add(CHIP_VOLTAGE_PREFIX);
    set.add(CHIP_WORK_PREFIX);
    return set;
}

// The parts before a blank of the names above that hold one: a word of the text form ending
// in one of them may begin a field that the next word completes.
constexpr NameSet<NAME_BOUND> name_head_set() {
    NameSet<NAME_BOUND> set;
    const auto names = stats_name_set();
    for (std::size_t k = 0; k < names.count; ++k) {
        const std::string_view name = names.items[k];
        for (std::size_t blank = name.find(' '); blank != npos; blank = name.find(' ', blank + 1))
            set.add(name.substr(0, blank));
    }
    return set;
}

template <std::size_t Count>
constexpr std::array<std::string_view, Count> first_of(const NameSet<NAME_BOUND>& set) {
    std::array<std::string_view, Count> out{};
    for (std::size_t k = 0; k < Count; ++k) out[k] = set.items[k];
    return out;
}

constexpr auto STATS_NAMES = first_of<stats_name_set().count>(stats_name_set());
constexpr auto NAME_HEADS = first_of<name_head_set().count>(name_head_set());

// Whether some name of the list ends in this character: most words of a reply end in none,
// and need no comparison with the list.
template <std::size_t N>
constexpr std::array<bool, 256> last_characters(const std::array<std::string_view, N>& names) {
    std::array<bool, 256> table{};
    for (std::string_view name : names)
        if (!name.empty()) table[static_cast<unsigned char>(name.back())] = true;
    return table;
}

constexpr auto NAME_ENDS = last_characters(STATS_NAMES);
constexpr auto HEAD_ENDS = last_characters(NAME_HEADS);

// Compared from the end, where words and names mostly differ at once: no call for the many
// words that end in a name's last character.
bool ends_with(std::string_view text, std::string_view tail) {
    if (text.size() < tail.size()) return false;
    const char* start = text.data() + (text.size() - tail.size());
    for (std::size_t k = tail.size(); k-- > 0;)
        if (start[k] != tail[k]) return false;
    return true;
}

std::string_view trim_end_view(std::string_view s) {
    for (std::size_t n = space_before(s, s.size()); n != 0; n = space_before(s, s.size())) s.remove_suffix(n);
    return s;
}

// Whether a match of one of the statistics fields could run from this word of the text form
// into the next: a "[" left open, a name or a "name =" at its end, an "=" at its start.
bool may_reach_next_word(std::string_view word) {
    if (word.empty()) return false;
    const std::size_t open = word.rfind('[');
    if (open != npos) {
        const std::size_t close = word.rfind(']');
        if (close == npos || close < open) return true;
    }
    const auto front = static_cast<unsigned char>(word.front());
    if (front == '=') return true;
    if (space_at(word, 0) != 0) {
        std::size_t lead = 0;
        for (std::size_t n = 0; lead < word.size() && (n = space_at(word, lead)) != 0;) lead += n;
        if (lead < word.size() && word[lead] == '=') return true;
    }
    const auto back = static_cast<unsigned char>(word.back());
    if (HEAD_ENDS[back]) {
        for (const std::string_view head : NAME_HEADS) {
            if (ends_with(word, head) && (word.size() == head.size() || !is_word(word[word.size() - head.size() - 1])))
                return true;
        }
    }
    // Only a word that ends in "=" or in white space (one byte below 0x21, or the last byte
    // of a longer character) can end in "name =".
    if (back != '=' && back > ' ' && back < 0x80) return false;
    std::string_view rest = trim_end_view(word);
    if (rest.empty() || rest.back() != '=') return false;
    rest = trim_end_view(rest.substr(0, rest.size() - 1));
    if (rest.empty() || !NAME_ENDS[static_cast<unsigned char>(rest.back())]) return false;
    for (const std::string_view name : STATS_NAMES)
        if (ends_with(rest, name)) return true;
    return false;
}

// Gathers the text words of a JSON reply's text form, each followed by "|", and leaves out
// its numbers. A number's printed form (digits, sign, point, an exponent "e", or "inf" for
// one too large) holds none of the names above, so no lookup can begin inside one. As long
// as no match can run from one word into the next (which a name such as "Fan 1" ending in
// a number, a bracket holding numbers or a value after "=" would), a lookup over these
// words, kept apart by a character that ends every value and opens no field, finds what it
// finds in the whole text form. A reply where one could sets `crossing`, and the reader
// uses the text form.
class StatsWords final : public JsonWordVisitor {
public:
    explicit StatsWords(std::size_t size) { words.reserve(size); }

    void text_word(std::string_view word) override {
        const std::size_t start = words.size();
        words.append(word);
        finish(start);
    }
    void pair_word(std::string_view name, std::string_view value) override {
        const std::size_t start = words.size();
        words.append(name);
        words.push_back('=');
        words.append(value);
        finish(start);
    }
    void number_word(std::string_view) override {}

    std::string words;
    bool crossing = false;

private:
    void finish(std::size_t start) {
        if (!crossing) crossing = may_reach_next_word(std::string_view(words).substr(start));
        words.push_back('|');
    }
};

// The words a statistics reply's lookups need, when the reply is a JSON document whose
// lookups these words answer alike; otherwise nullopt, and the text form is read instead.
std::optional<std::string> stats_words(std::string_view response) {
    if (!is_ascii_text(response) && !is_valid_utf8(response)) return std::nullopt;
    std::string_view text = trim_view(response);
    const std::size_t b = text.find_first_not_of('\0');
    if (b == npos) return std::nullopt;
    text = text.substr(b, text.find_last_not_of('\0') - b + 1);
    if (!may_be_json(text)) return std::nullopt;
    StatsWords words(text.size());
    if (!visit_json_words(text, words) || words.crossing) return std::nullopt;
    return std::move(words.words);
}

MinerStats stats_from(const FieldIndex& index, std::string_view response) {
    auto chip_avg = temperature_of(index, CHIP_TEMP_AVG_NAMES, false);
    auto chip_max = temperature_of(index, CHIP_TEMP_MAX_NAMES, true);
    if (!chip_avg && !chip_max) throw VuzizoMalformedResponse("missing chip temperatures in API response");
    if (!chip_avg) chip_avg = chip_max;
    if (!chip_max) chip_max = chip_avg;

    MinerStats stats(*chip_avg, *chip_max);
    for (const StatsReading& reading : STATS_READINGS) {
        const NameList names = reading.names.list();
        switch (reading.kind) {
            case StatsKind::temperature: stats.*reading.number = temperature_of(index, names, false); break;
            case StatsKind::percent: stats.*reading.integer = percent_of(index, names); break;
            case StatsKind::percent_number: stats.*reading.number = percent_number_of(index, names); break;
            case StatsKind::integer: stats.*reading.integer = int_of(index, names); break;
            case StatsKind::number: stats.*reading.number = number_of(index, names.front()); break;
            case StatsKind::text:
                if (const auto field = field_text(index, names.front())) stats.*reading.text = std::string(*field);
                break;
            case StatsKind::hashrate: stats.*reading.number = hashrate_of(index, reading.rates); break;
        }
    }
    stats.power_watts = power_of(index);
    stats.chip_telemetry = chip_telemetry_of(index);
    stats.raw_response = std::string(response);
    return stats;
}

}  // namespace

std::span<const StatsReading> stats_readings() { return STATS_READINGS; }

MinerStats parse_stats(std::string_view response) {
    // A JSON reply is read from the words of its document, without printing its numbers
    // and joining the whole text form.
    if (const auto words = stats_words(response)) return stats_from(FieldIndex(*words), response);
    const std::string text = _coerce_to_text(response);
    return stats_from(FieldIndex(text), response);
}

namespace {

// "name=number" pairs of a chip entry ("\b([A-Za-z_][A-Za-z0-9_]*)=(-?\d+(?:\.\d+)?)"), names
// upper-cased.
FieldMap chip_entry_pairs(std::string_view rest) {
    FieldMap pairs;
    const std::size_t n = rest.size();
    std::size_t p = 0;
    while (p < n) {
        if (!is_name_start(rest[p]) || (p > 0 && is_word(rest[p - 1]))) {
            ++p;
            continue;
        }
        std::size_t q = p + 1;
        while (q < n && is_word(rest[q])) ++q;
        std::size_t v = q + 1;
        if (q >= n || rest[q] != '=' || v >= n) {
            p = q;
            continue;
        }
        std::size_t r = v;
        if (rest[r] == '-') ++r;
        if (r >= n || !is_digit(rest[r])) {
            p = q;
            continue;
        }
        while (r < n && is_digit(rest[r])) ++r;
        if (r + 1 < n && rest[r] == '.' && is_digit(rest[r + 1])) {
            r += 2;
            while (r < n && is_digit(rest[r])) ++r;
        }
        pairs.set(ascii_upper(rest.substr(p, q - p)), std::string(rest.substr(v, r - v)));
        p = r;
    }
    return pairs;
}

// "^(\d+):(\d+):(.*)$": the miner number, the ASIC number and the rest (which, like ".",
// holds no line feed).
struct ChipEntry {
    std::string_view miner;
    std::string_view asic;
    std::string_view rest;
};

std::optional<ChipEntry> split_chip_entry(std::string_view entry) {
    const auto digits = [&](std::size_t from) {
        std::size_t k = from;
        while (k < entry.size() && is_digit(entry[k])) ++k;
        return k;
    };
    const std::size_t m = digits(0);
    if (m == 0 || m >= entry.size() || entry[m] != ':') return std::nullopt;
    const std::size_t a = digits(m + 1);
    if (a == m + 1 || a >= entry.size() || entry[a] != ':') return std::nullopt;
    const std::string_view rest = entry.substr(a + 1);
    if (rest.find('\n') != npos) return std::nullopt;
    return ChipEntry{entry.substr(0, m), entry.substr(m + 1, a - m - 1), rest};
}

}  // namespace

std::vector<ChipTelemetry> parse_chip_stats(std::string_view response) {
    const std::string text = _coerce_to_text(response);
    constexpr std::string_view CHIPSTATS_OPEN = "CHIPSTATS[";
    const std::size_t open = text.find(CHIPSTATS_OPEN);
    const std::size_t close = open == npos ? npos : text.find(']', open + CHIPSTATS_OPEN.size());
    if (close == npos) throw VuzizoMalformedResponse("missing CHIPSTATS payload");
    const std::string_view payload =
        std::string_view(text).substr(open + CHIPSTATS_OPEN.size(), close - open - CHIPSTATS_OPEN.size());

    std::vector<ChipTelemetry> chips;
    for_each_item(payload, ';', ';', [&](std::string_view raw) {
        const auto entry = split_chip_entry(trim_view(raw));
        if (!entry) return;
        const std::int64_t miner_id = digits_value(entry->miner);
        ChipTelemetry chip(static_cast<std::int64_t>(chips.size()) + 1, std::max<std::int64_t>(miner_id - 1, 0),
                           digits_value(entry->asic));
        const FieldMap pairs = chip_entry_pairs(entry->rest);
        chip.temperature_c = _field_float(pairs, "T");
        chip.voltage_mv = _field_float(pairs, "V");
        chip.set_frequency_mhz = _field_int(pairs, "SF");
        chip.current_frequency_mhz = _field_int(pairs, "CF");
        chip.pll_count = _field_int(pairs, "PC");
        chip.matching_work = _field_int(pairs, "MW");
        chips.push_back(std::move(chip));
    });
    if (chips.empty()) throw VuzizoMalformedResponse("empty CHIPSTATS payload");
    return chips;
}

}  // namespace quillmont::stock_parser
