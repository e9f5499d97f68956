// Feeds arbitrary bytes to the stock reply grammar and both telemetry parsers. Besides
// "no crash, no hang", it checks the hand-written matchers against the grammar's patterns
// run through PCRE2, the section and field readers against a plain split that knows the
// backslash escapes, the fast JSON flattener against nlohmann's parser, and parse_stats'
// indexed lookups against the direct extractors, and the one-pass parse_stats against the
// reading it replaced (stock_parser_reference.hpp): the same record or the same error.
//
// Input layout: the first byte gives the length (mod 16) of a field name taken from the
// following bytes; the rest is the reply.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/errors.hpp"
#include "api/records.hpp"
#include "api/stock/stock_parser.hpp"
#include "common/json_file.hpp"
#include "common/numbers.hpp"
#include "common/regex.hpp"
#include "common/text.hpp"
#include "stock_parser_reference.hpp"

using namespace quillmont;
using namespace quillmont::stock_parser;

namespace {

[[noreturn]] void fail(const char* what, std::string_view input) {
    std::fprintf(stderr, "mismatch: %s on %zu bytes\n", what, input.size());
    std::abort();
}

bool plain_ascii(std::string_view s) {
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        // PCRE2's \s leaves out the separators 0x1C..0x1F that our white space includes.
        if (b >= 0x80 || (b >= 0x1C && b <= 0x1F)) return false;
    }
    return true;
}

std::optional<std::string> reference_field_text(std::string_view text, std::string_view name) {
    const std::string quoted = Regex::escape(name);
    const Regex bracket("(?<![A-Za-z0-9_])" + quoted + "\\[([^\\]]*)\\]");
    if (const auto m = bracket.search(text)) return std::string(m->group(1));
    const Regex pair("(?<![A-Za-z0-9_])" + quoted + "\\s*=\\s*([^,|\\s]+)");
    if (const auto m = pair.search(text)) return std::string(m->group(1));
    return std::nullopt;
}

std::vector<double> reference_numbers(std::string_view text) {
    static const Regex number("-?[0-9]+(?:\\.[0-9]+)?");
    std::vector<double> out;
    for (const auto& m : number.find_all(text)) {
        const std::string_view lexeme = m.group(0);
        if (const auto v = parse_real(lexeme)) {
            out.push_back(*v);
        } else if (lexeme.substr(0, lexeme.find('.')).find_first_not_of("-0") == std::string_view::npos) {
            out.push_back(0.0);  // too small for a double: zero; too large: left out
        }
    }
    return out;
}

// The message ends at the record's next "," or "|" that no backslash made literal, and its
// escapes read as the characters they stand for. The repeat is possessive: nothing follows
// it, so giving characters back could never make a match, and a possessive repeat keeps no
// backtracking per character, so a value of any length is read.
std::string reference_message(std::string_view text) {
    static const Regex message(R"((?<![A-Za-z0-9_])Msg=((?:\\[,|=\\]|[^,|])++))");
    const auto m = message.search(text);
    if (!m) return cp_cut(text, 200);
    const std::string_view value = m->group(1);
    std::string plain;
    for (std::size_t k = 0; k < value.size(); ++k) {
        if (value[k] == '\\' && k + 1 < value.size() &&
            std::string_view(",|=\\").find(value[k + 1]) != std::string_view::npos)
            ++k;
        plain.push_back(value[k]);
    }
    return trim(plain);
}

std::map<std::int64_t, std::vector<std::int64_t>> reference_lists(std::string_view text, std::string_view prefix) {
    const Regex pattern("(?<![A-Za-z0-9_])" + Regex::escape(prefix) + "([0-9]+)\\[([^\\]]*)\\]");
    std::map<std::int64_t, std::vector<std::int64_t>> lists;
    for (const auto& m : pattern.find_all(text)) {
        const auto index = parse_integer(m.group(1));
        if (!index) return _extract_indexed_int_lists(text, prefix);  // index beyond int64: not compared
        std::vector<std::int64_t> values;
        for (double v : reference_numbers(m.group(2))) values.push_back(round_half_even(v));
        lists[*index] = values;
    }
    return lists;
}

// The text as characters, each marked when a backslash made it literal: cgminer escapes
// ",", "|", "=" and "\" inside values.
struct Char {
    char c;
    bool literal;
};
using Chars = std::vector<Char>;

Chars decode_escapes(std::string_view text) {
    Chars out;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const bool escape = text[k] == '\\' && k + 1 < text.size() &&
                            std::string_view(",|=\\").find(text[k + 1]) != std::string_view::npos;
        if (escape) ++k;
        out.push_back({text[k], escape});
    }
    return out;
}

std::vector<Chars> split_at(const Chars& chars, std::string_view separators) {
    std::vector<Chars> parts(1);
    for (const Char& ch : chars) {
        if (!ch.literal && separators.find(ch.c) != std::string_view::npos) {
            parts.emplace_back();
        } else {
            parts.back().push_back(ch);
        }
    }
    return parts;
}

std::string text_of(Chars::const_iterator begin, Chars::const_iterator end) {
    std::string out;
    for (auto it = begin; it != end; ++it) out.push_back(it->c);
    return out;
}

// Splits at the first "=" no backslash made literal: the trimmed key and value.
std::optional<std::pair<std::string, std::string>> pair_of(const Chars& item) {
    for (auto it = item.begin(); it != item.end(); ++it) {
        if (it->c == '=' && !it->literal)
            return std::make_pair(trim(text_of(item.begin(), it)), trim(text_of(it + 1, item.end())));
    }
    return std::nullopt;
}

SectionList reference_sections(std::string_view text) {
    SectionList sections;
    for (const Chars& record : split_at(decode_escapes(text), "|")) {
        FieldMap section;
        bool named = false;
        for (const Chars& item : split_at(record, ",")) {
            const std::string whole = trim(text_of(item.begin(), item.end()));
            if (whole.empty()) continue;
            const auto pair = pair_of(item);
            if (!named) {
                named = true;
                if (pair) section.set(pair->first, pair->second);
                section.set(std::string(SECTION_KEY), ascii_upper(pair ? pair->first : whole));
            } else if (pair && !pair->first.empty()) {
                section.set(pair->first, pair->second);
            }
        }
        if (named) sections.push_back(section);
    }
    return sections;
}

FieldMap reference_fields(std::string_view text) {
    FieldMap fields;
    for (const Chars& item : split_at(decode_escapes(text), "|,")) {
        const auto pair = pair_of(item);
        if (pair && !pair->first.empty() && !pair->second.empty()) fields.set(ascii_upper(pair->first), pair->second);
    }
    return fields;
}

bool same_numbers(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (a[k] != b[k]) return false;
    return true;
}

void check_json(const std::string& reply) {
    // Only plain ASCII documents without the cases where nlohmann differs on purpose: whole
    // numbers beyond 64 bits (it turns them into reals), reals beyond a double (it refuses
    // them), lone surrogates (it refuses them), NULs (it stops there).
    if (!plain_ascii(reply) || reply.find("\\u") != std::string::npos) return;
    std::size_t run = 0;
    for (char c : reply) {
        if ((c == 'e' || c == 'E') && run > 0) return;
        run = (c >= '0' && c <= '9') ? run + 1 : 0;
        if (run >= 19) return;
    }
    const std::string trimmed = trim(reply);
    // nlohmann also reads a NUL as the end of the input.
    if (trimmed.empty() || trimmed.find('\0') != std::string::npos) return;
    const auto value = parse_json(trimmed);
    const std::string text = _coerce_to_text(reply);
    if (value) {
        if (text != _flatten_json(*value)) fail("json flattening", reply);
    } else if (text != trimmed) {
        fail("non-json text form", reply);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t name_length = std::min<std::size_t>(bytes[0] % 16, size - 1);
    const std::string_view name = bytes.substr(1, name_length);
    const std::string reply(bytes.substr(1 + name_length));

    const std::string text = _coerce_to_text(reply);
    if (!is_valid_utf8(text)) fail("text form is not UTF-8", reply);

    const SectionList sections = _parse_delimited_sections(text);
    const FieldMap flat = _extract_delimited_fields(text);
    for (const FieldMap* map : {&flat, sections.empty() ? &flat : &sections.front()}) {
        _field_value(*map, name);
        _field_int(*map, name);
        _field_bool(*map, name);
    }
    const auto field = _extract_field_text(text, name);
    const auto numbers = _numbers(text);
    const std::string message = _extract_message(text);
    const auto lists = _extract_indexed_int_lists(text, name);

    if (sections != reference_sections(text)) fail("sections", reply);
    if (!(flat == reference_fields(text))) fail("flat field map", reply);
    if (plain_ascii(text) && plain_ascii(name)) {
        if (field != reference_field_text(text, name)) fail("field text", reply);
        if (!same_numbers(numbers, reference_numbers(text))) fail("numbers", reply);
        if (message != reference_message(text)) fail("message", reply);
        if (lists != reference_lists(text, name)) fail("indexed lists", reply);
    }
    check_json(reply);

    try {
        const MinerStats stats = parse_stats(reply);
        if (stats.raw_response != reply) fail("raw response", reply);
        if (stats.chip_telemetry != _extract_chip_telemetry(text)) fail("chip rows", reply);
        if (stats.power_watts != _extract_power(text)) fail("power", reply);
        if (stats.hashrate_ths != _extract_hashrate(text)) fail("hashrate", reply);
        if (stats.exhaust_temperature !=
            _extract_temperature(text, {"OTemp", "Exhaust", "ExhaustTemp", "Exhaust Temperature", "Temp"}))
            fail("exhaust", reply);
        if (stats.frequency_profile != _extract_field_text(text, "SF0")) fail("profile", reply);
    } catch (const VuzizoMalformedResponse&) {
        if (_extract_temperature(text, {"TAvg", "T Avg", "MTavg"}) ||
            _extract_temperature(text, {"TMax", "T Max", "MTmax"}, "max"))
            fail("temperatures found but refused", reply);
    }
    if (!reference::same_outcome(reference::outcome_of([&] { return parse_stats(reply); }),
                                 reference::outcome_of([&] { return reference::parse_stats(reply); })))
        fail("parse_stats against the whole-text reading", reply);
    try {
        parse_chip_stats(reply);
    } catch (const VuzizoMalformedResponse&) {
    }
    return 0;
}
