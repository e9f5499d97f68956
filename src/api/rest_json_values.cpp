/*
 * Turns loosely typed JSON values into optionals, with nullopt or a null pointer standing for
 * "nothing usable here". member() finds one field and first_present() tries it over several keys;
 * the pointer they return refers into the payload, which must therefore outlive it. number() feeds
 * integer(), and text_form() feeds string(), which trims the text and drops blank results. The
 * only state is a constant empty object that as_dict() hands out by reference.
 */
#include "api/rest_json_values.hpp"

#include "common/numbers.hpp"
#include "common/text.hpp"

namespace quillmont::rest_values {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The leftmost match of -?\d+(?:\.\d+)? in the text.
std::optional<double> number_in_text(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_digit(text[i])) continue;
        // A minus counts only directly before the first digit run: "t-5" gives -5, but "10-20"
        // gives 10.
        std::size_t start = (i > 0 && text[i - 1] == '-') ? i - 1 : i;
        std::size_t end = i;
        while (end < text.size() && is_digit(text[end])) ++end;
        if (end + 1 < text.size() && text[end] == '.' && is_digit(text[end + 1])) {
            ++end;
            while (end < text.size() && is_digit(text[end])) ++end;
        }
        return parse_real(std::string_view(text).substr(start, end - start));
    }
    return std::nullopt;
}

}  // namespace

std::optional<double> number(const Json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return number_in_text(value.get_ref<const std::string&>());
    return std::nullopt;
}

std::optional<std::int64_t> integer(const Json& value) {
    const std::optional<double> n = number(value);
    if (!n) return std::nullopt;
    return round_half_even(*n);
}

std::string text_form(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return format_bool(value.get<bool>());
    // Dumping keeps every digit of a large integer; a detour through double could round it above
    // 2^53.
    if (value.is_number_integer()) return value.dump();
    if (value.is_number_float()) return format_real(value.get<double>());
    return json_compact(value);
}

std::optional<std::string> string(const Json& value) {
    if (value.is_null()) return std::nullopt;
    std::string text = trim(text_form(value));
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<bool> optional_bool(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    // Every non-zero number is true, so the number 2 is true while the text "2" matches no word
    // and gives nullopt.
    if (value.is_number()) return value.get<double>() != 0.0;
    if (value.is_string()) {
        const std::string word = ascii_lower(trim(value.get_ref<const std::string&>()));
        if (word == "1" || word == "true" || word == "yes" || word == "on") return true;
        if (word == "0" || word == "false" || word == "no" || word == "off") return false;
    }
    return std::nullopt;
}

const Json* member(const Json& payload, const char* key) {
    if (!payload.is_object()) return nullptr;
    const auto found = payload.find(key);
    if (found == payload.end() || found->is_null()) return nullptr;
    return &*found;
}

const Json* first_present(const Json& payload, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        // Only missing and null members are passed over: false, 0 or an empty text ends the
        // search.
        if (const Json* value = member(payload, key)) return value;
    }
    return nullptr;
}

const Json& as_dict(const Json* value) {
    static const Json empty = Json::object();
    return value != nullptr && value->is_object() ? *value : empty;
}

std::vector<Json> dict_list(const Json* value) {
    std::vector<Json> out;
    if (value == nullptr || !value->is_array()) return out;
    for (const Json& item : *value) {
        // Pushes copies, so the result stays usable after the source array is gone.
        if (item.is_object()) out.push_back(item);
    }
    return out;
}

}  // namespace quillmont::rest_values
