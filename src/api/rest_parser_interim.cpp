// Interim definitions of the REST value coercions declared in rest_parser.hpp and of the
// stock pool value check, used until those modules' own definitions are merged; removed then.
#include "api/rest_parser.hpp"
#include "api/stock_client.hpp"

#include <stdexcept>

#include "common/numbers.hpp"
#include "common/text.hpp"

namespace quillmont::rest {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The leftmost match of -?\d+(?:\.\d+)? in the text.
std::optional<double> number_in_text(const std::string& text) {
    // The first digit found decides the result; later numbers are ignored. In "fan -12.5C" i stops
    // at 5, start steps back to the minus at 4, end runs to the dot at 7 and then to 9, so "-12.5"
    // is parsed.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_digit(text[i])) continue;
        std::size_t start = (i > 0 && text[i - 1] == '-') ? i - 1 : i;
        std::size_t end = i;
        while (end < text.size() && is_digit(text[end])) ++end;
        // A dot counts only with a digit after it: "7." gives 7 and "1.2.3" gives 1.2. Testing end
        // + 1 first keeps the look-ahead inside the text.
        if (end + 1 < text.size() && text[end] == '.' && is_digit(text[end + 1])) {
            ++end;
            while (end < text.size() && is_digit(text[end])) ++end;
        }
        return parse_real(std::string_view(text).substr(start, end - start));
    }
    return std::nullopt;
}

// One shared null that lives until program exit, so member() and first_present() can return a
// reference even when they find nothing.
const Json& null_json() {
    static const Json null;
    return null;
}

std::string text_form(const Json& value) {
    // Taken as it is, because dumping a string would add quotes and escapes.
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return format_bool(value.get<bool>());
    if (value.is_number_integer()) return value.dump();
    if (value.is_number_float()) return format_real(value.get<double>());
    return json_compact(value);
}

}  // namespace

std::optional<double> number(const Json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return number_in_text(value.get_ref<const std::string&>());
    return std::nullopt;
}

std::optional<std::int64_t> integer(const Json& value) {
    // Texts work too: "48.6 W" reaches the rounding as 48.6. Without a number the result stays
    // nullopt and does not become 0.
    const std::optional<double> n = number(value);
    if (!n) return std::nullopt;
    return round_half_even(*n);
}

std::optional<std::string> string(const Json& value) {
    // Null must be turned away here, since text_form() would pass it on to json_compact() as a
    // value like others.
    if (value.is_null()) return std::nullopt;
    std::string text = trim(text_form(value));
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<bool> optional_bool(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    if (value.is_string()) {
        // Trimmed and lowered first, so " ON " matches; an unknown word gives nullopt, which
        // callers can tell from false.
        const std::string word = ascii_lower(trim(value.get_ref<const std::string&>()));
        if (word == "1" || word == "true" || word == "yes" || word == "on") return true;
        if (word == "0" || word == "false" || word == "no" || word == "off") return false;
    }
    return std::nullopt;
}

// A missing key, an explicit null and a payload that is no object all read as null, so lookups can
// be chained without checks. The reference may point into the payload and must not outlive it.
const Json& member(const Json& payload, std::string_view key) {
    if (!payload.is_object()) return null_json();
    const auto found = payload.find(std::string(key));
    return found == payload.end() ? null_json() : *found;
}

const Json& first_present(const Json& payload, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) {
        const Json& value = member(payload, key);
        if (!value.is_null()) return value;
    }
    return null_json();
}

const Json& as_dict(const Json& value) {
    static const Json empty = Json::object();
    return value.is_object() ? value : empty;
}

// Holds pointers into `value`, not copies: they dangle once the array is destroyed or its elements
// move.
std::vector<const Json*> dict_list(const Json& value) {
    std::vector<const Json*> out;
    if (!value.is_array()) return out;
    for (const Json& item : value) {
        if (item.is_object()) out.push_back(&item);
    }
    return out;
}

// Judges emptiness, not meaning: the texts "0" and "false" are true here although optional_bool()
// reads them as false, while "", [], {} and 0 are false.
bool truthy(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return false;
        case Json::value_t::boolean: return value.get<bool>();
        case Json::value_t::number_integer: return value.get<std::int64_t>() != 0;
        // Unsigned integers are a type of their own in the JSON library, so they need their own
        // case beside the signed ones.
        case Json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
        case Json::value_t::number_float: return value.get<double>() != 0.0;
        case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object: return !value.empty();
        default: return true;
    }
}

std::string raw_json_text(const Json& payload) { return json_compact(payload); }

namespace {
[[noreturn]] void not_merged() { throw std::logic_error("REST parser not merged yet"); }
}  // namespace

MinerSummary parse_summary(const Json&) { not_merged(); }
MinerIdentity parse_identity(const Json&) { not_merged(); }
std::vector<ChipTelemetry> parse_chip_telemetry(const Json&) { not_merged(); }
std::vector<PoolInfo> parse_pools(const Json&) { not_merged(); }
MinerStats parse_info(const Json&) { not_merged(); }

}  // namespace quillmont::rest

namespace quillmont {

void VuzizoApiClient::_validate_pool_values(const std::vector<std::string>& values) {
    for (const std::string& value : values) {
        if (trim(value).empty()) throw std::invalid_argument("pool fields cannot be blank");
        // The explicit length 5 keeps the NUL in the set; without it the string would end after
        // ",|" and line breaks would pass. The untrimmed value is searched, so a trailing newline
        // is refused too.
        if (value.find_first_of(std::string(",|\0\r\n", 5)) != std::string::npos) {
            throw std::invalid_argument("pool fields cannot contain commas, pipes, or newlines");
        }
        if (!is_ascii(value)) throw std::invalid_argument("pool fields must use ASCII characters");
    }
}

}  // namespace quillmont
