#include "api/reply_ends.hpp"

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmont {

namespace {

// Reads the document without building it and notes where a fault stopped the reading.
class EndFinder final : public nlohmann::json_sax<nlohmann::json> {
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
        fault_at = position;
        return false;
    }

    std::size_t fault_at = 0;
};

}  // namespace

bool json_cut_short(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || (text[first] != '{' && text[first] != '[')) return false;
    // JSON never holds a raw NUL; text with one is something else, not JSON cut short.
    if (text.find('\0') != std::string_view::npos) return false;
    EndFinder finder;
    if (nlohmann::json::sax_parse(text.begin(), text.end(), &finder)) return false;
    // A fault found only past the last character is the end of the text coming too early;
    // one inside it is text that was never JSON.
    return finder.fault_at > text.size();
}

}  // namespace quillmont
