// Feeds arbitrary bytes to the stock reply grammar and both telemetry parsers. Besides
// "no crash, no hang", it checks the hand-written matchers against the grammar's patterns
// run through PCRE2, the fast JSON flattener against nlohmann's parser, and parse_stats'
// indexed lookups against the direct extractors.
//
// Input layout: the first byte gives the length (mod 16) of a field name taken from the
// following bytes; the rest is the reply.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/errors.hpp"
#include "api/records.hpp"
#include "api/stock_parser.hpp"
#include "common/json_file.hpp"
#include "common/numbers.hpp"
#include "common/regex.hpp"
#include "common/text.hpp"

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

std::string reference_message(std::string_view text) {
    static const Regex message("(?<![A-Za-z0-9_])Msg=([^|]+)");
    if (const auto m = message.search(text)) return trim(m->group(1));
    return cp_cut(text, 200);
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
    try {
        parse_chip_stats(reply);
    } catch (const VuzizoMalformedResponse&) {
    }
    return 0;
}
