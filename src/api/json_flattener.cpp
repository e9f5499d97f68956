/*
 * Turns a JSON document into one line of blank-separated words, either by parsing the text itself
 * or by walking an ordered_json value that is already parsed. For text, JsonReader first checks
 * the whole document and records it as a flat node list, and then a walk over that list calls a
 * JsonWordVisitor; FlatteningVisitor is the visitor that joins the words into a string. The walk
 * starts at node 0, so it must follow a parse that returned true. As an example,
 * {"a":null,"b":"x","c":[1,true]} becomes: a b=x c 1 True.
 */
#include "api/json_flattener.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "api/field_index.hpp"
#include "common/numbers.hpp"
#include "common/text.hpp"

namespace quillmont::stock_parser {

namespace {

using namespace matching;

// Appends one word of the flattening, a blank before every word but the first.
void add_word(std::string& out, bool& first, std::string_view word) {
    // The flag is kept apart from out.empty() because a word may itself be empty: the array
    // ["","a"] gives a blank followed by a, which a test on the empty output would lose.
    if (!first) out.push_back(' ');
    first = false;
    out.append(word);
}

// Bounds the recursion of parse_value and parse_container, and with it that of walk, so deep
// nesting cannot exhaust the stack. The outermost container has depth 1; 256 nested containers are
// accepted and the 257th fails the parse.
constexpr std::size_t MAX_JSON_DEPTH = 256;

// Bytes that stand for themselves inside a JSON string.
constexpr std::array<bool, 256> PLAIN_STRING_BYTE = [] {
    // Bytes of 0x80 and above count as plain, so multi-byte UTF-8 sequences pass through as they
    // stand. Control bytes below 0x20, the quote and the backslash stay false and stop the scan.
    std::array<bool, 256> table{};
    for (std::size_t b = 0x20; b < 256; ++b) table[b] = b != '"' && b != '\\';
    return table;
}();

// A real too large (infinity) or too small (zero) for a double.
double out_of_range_value(std::string_view lexeme) {
    // std::from_chars reports both overflow and underflow as result_out_of_range, so the direction
    // has to be worked out from the text: the decimal position of the leading non-zero digit plus
    // the written exponent.
    const bool negative = lexeme.front() == '-';
    if (negative) lexeme.remove_prefix(1);
    const std::size_t e = lexeme.find_first_of("eE");
    const std::string_view mantissa = lexeme.substr(0, e);
    const std::size_t dot = mantissa.find('.');
    const std::size_t int_len = dot == npos ? mantissa.size() : dot;
    std::int64_t exponent = 0;
    if (e != npos) {
        std::string_view ex = lexeme.substr(e + 1);
        const bool ex_negative = !ex.empty() && ex.front() == '-';
        // digits_value takes digits only, so the sign is removed here and applied again after the
        // cap.
        if (!ex.empty() && (ex.front() == '-' || ex.front() == '+')) ex.remove_prefix(1);
        // Capped far beyond the digit count of any document we accept (under 4 GiB),
        // so that leading zeros of the mantissa can never outweigh the cap.
        exponent = std::min<std::int64_t>(digits_value(ex), 1'000'000'000'000);
        if (ex_negative) exponent = -exponent;
    }
    // Decimal exponent of the leading non-zero digit.
    std::int64_t position = 0;
    for (std::size_t k = 0; k < mantissa.size(); ++k) {
        if (mantissa[k] == '.') continue;
        if (mantissa[k] != '0') {
            // For 123e400, int_len is 3 and k is 0, so position is 2 and the sum 402 means
            // infinity. For 0.001e-400, the digit 1 is at k = 4, less one for the point, so
            // position is 1 - 1 - 3 = -3 and the sum -403 means zero.
            position = static_cast<std::int64_t>(int_len) - 1 - static_cast<std::int64_t>(k < int_len ? k : k - 1);
            break;
        }
    }
    // A comparison with zero is enough, because a value outside the range of a double has a
    // decimal exponent hundreds away from zero on one side or the other.
    const double magnitude = position + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
}

// A whole number in plain decimal, at any size; a real number in its printed form.
std::string number_text(std::string_view lexeme) {
    // Whole numbers stay text and are not converted, so one with more digits than any integer type
    // can hold keeps them all. Negative zero loses its sign.
    if (lexeme.find_first_of(".eE") == npos) return lexeme == "-0" ? std::string("0") : std::string(lexeme);
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), value);
    (void)ptr;
    // from_chars leaves value untouched when the result is out of range, so without this line such
    // a number would print as zero even when it is huge.
    if (ec == std::errc::result_out_of_range) value = out_of_range_value(lexeme);
    return format_real(value);
}

// Joins the words into the flattening: numbers in their printed form, whole ones as written.
class FlatteningVisitor final : public JsonWordVisitor {
public:
    // Quotes and escapes are not put back: a string containing blanks can no longer be told from
    // several words in the output.
    void text_word(std::string_view word) override { add_word(out, first, word); }
    void pair_word(std::string_view name, std::string_view value) override {
        add_word(out, first, name);
        out.push_back('=');
        out.append(value);
    }
    void number_word(std::string_view lexeme) override {
        // Whole numbers are appended straight from the lexeme, which spares a temporary string for
        // each one; only reals and -0 need number_text.
        if (lexeme.find_first_of(".eE") == npos && lexeme != "-0") {
            add_word(out, first, lexeme);
        } else {
            add_word(out, first, number_text(lexeme));
        }
    }

    std::string out;
    bool first = true;
};

// Parses one complete JSON document (RFC 8259) and hands out the words of its flattening.
// The document is first read into a flat list of nodes, then walked; an object whose member names repeat
// is read as one member per name, in the place of its first occurrence, holding the last
// value (as a JSON object read into a map behaves).
class JsonReader {
public:
    // Keeps a view, not a copy, so the text must outlive the reader and the words it hands out.
    explicit JsonReader(std::string_view text) : s_(text) {}

    // Reads the whole text as one document; false when it is not one.
    bool parse() {
        // Nodes store offsets and lengths in 32 bits. The limit covers node indexes and arena_
        // too, since each node takes at least one byte of source and an escape never decodes to
        // more bytes than it was written with.
        if (s_.size() >= std::numeric_limits<std::uint32_t>::max()) return false;
        nodes_.reserve(s_.size() / 4 + 16);
        skip_ws();
        if (!parse_value(0)) return false;
        skip_ws();
        // Anything but white space after the first value makes the text no document, for example
        // two values in a row.
        return i_ == s_.size();
    }

    // Hands the words of the parsed document to `visitor`, in the order of the flattening.
    void visit(JsonWordVisitor& visitor) const { walk(0, visitor); }

private:
    // True, False and Null carry no text; their kind says everything.
    enum class Kind : std::uint8_t { Object, Array, String, Number, True, False, Null };
    struct Node {
        Kind kind;
        bool in_arena = false;  // string text in arena_ (it had escapes) rather than in the source
        // Start of a string's or number's text; containers leave it at 0.
        std::uint32_t offset = 0;
        std::uint32_t length = 0;  // for containers: index of the node after the last descendant
    };

    // These four are the whole of JSON's white space; the wider Unicode set of space_at would
    // accept text that is not JSON.
    void skip_ws() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }

    // Expects i_ on the first byte of the value, with white space already skipped; depth is the
    // number of containers open around it. On false, i_ and nodes_ stay where the failure left
    // them, which is harmless because each caller passes the failure up and the parse ends.
    bool parse_value(std::size_t depth) {
        if (i_ >= s_.size()) return false;
        const char c = s_[i_];
        if (c == '{' || c == '[') return parse_container(depth + 1, c == '{');
        if (c == '"') return parse_string();
        if (c == '-' || is_digit(c)) return parse_number();
        // No check of the byte after the word is needed: in "truex" the x is neither a comma, a
        // closing bracket nor the end, so the caller rejects it.
        if (literal("true")) return push(Kind::True);
        if (literal("false")) return push(Kind::False);
        if (literal("null")) return push(Kind::Null);
        return false;
    }

    bool push(Kind kind) {
        nodes_.push_back(Node{kind});
        return true;
    }

    // Advances only on a match, so parse_value can try several words from the same place. Near the
    // end of the text, compare sees a shorter piece, which is unequal.
    bool literal(std::string_view word) {
        if (s_.compare(i_, word.size(), word) != 0) return false;
        i_ += word.size();
        return true;
    }

    bool parse_container(std::size_t depth, bool object) {
        if (depth > MAX_JSON_DEPTH) return false;
        // An index rather than a reference, since parsing the children grows nodes_ and may move
        // its elements.
        const std::size_t self = nodes_.size();
        nodes_.push_back(Node{object ? Kind::Object : Kind::Array});
        ++i_;
        skip_ws();
        const char close = object ? '}' : ']';
        // The empty container is settled before the loop, which demands a value on every round;
        // that is why [1,] and [,] fail.
        if (i_ < s_.size() && s_[i_] == close) {
            ++i_;
        } else {
            for (;;) {
                if (object) {
                    // A member becomes a String node for its name, directly followed by the nodes
                    // of its value; walk_object relies on this layout.
                    if (i_ >= s_.size() || s_[i_] != '"' || !parse_string()) return false;
                    skip_ws();
                    if (i_ >= s_.size() || s_[i_] != ':') return false;
                    ++i_;
                    skip_ws();
                }
                if (!parse_value(depth)) return false;
                skip_ws();
                if (i_ >= s_.size()) return false;
                if (s_[i_] == close) {
                    ++i_;
                    break;
                }
                if (s_[i_] != ',') return false;
                ++i_;
                skip_ws();
            }
        }
        // Known only once the descendants are in place. In [1,[2,3],4] the outer array is node 0
        // and the inner one node 2; the inner length becomes 5, the index of the 4, and the outer
        // length 6.
        nodes_[self].length = static_cast<std::uint32_t>(nodes_.size());
        return true;
    }

    static int hex_value(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Exactly four hex digits starting at `at`; nullopt when the text ends sooner or another
    // character appears. It does not move i_, so a caller can look ahead.
    std::optional<char32_t> hex4(std::size_t at) const {
        if (at + 4 > s_.size()) return std::nullopt;
        char32_t cp = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const int h = hex_value(s_[at + k]);
            if (h < 0) return std::nullopt;
            cp = (cp << 4) | static_cast<char32_t>(h);
        }
        return cp;
    }

    bool parse_string() {
        ++i_;  // the opening quote
        const std::size_t start = i_;
        // Skips whole blocks of eight plain bytes and stops in front of the first block that holds
        // a quote, backslash or control byte; the loop below then finds the exact byte and handles
        // the last few bytes of the text.
        for (std::uint64_t word = 0; i_ + 8 <= s_.size(); i_ += 8) {
            std::memcpy(&word, s_.data() + i_, 8);
            if (has_byte(word, '"') || has_byte(word, '\\') || has_byte_below(word, 0x20)) break;
        }
        while (i_ < s_.size() && PLAIN_STRING_BYTE[byte_at(s_, i_)]) ++i_;
        // Either the text ended before the closing quote or a raw control byte stands in the
        // string; JSON allows neither.
        if (i_ >= s_.size() || byte_at(s_, i_) < 0x20) return false;
        // Without escapes the node points into the source and nothing is copied.
        if (s_[i_] == '"') {
            nodes_.push_back(
                Node{Kind::String, false, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(i_ - start)});
            ++i_;
            return true;
        }
        // The byte at i_ is a backslash here. The plain part before it goes into arena_ and
        // decoding continues there; the node holds offsets because arena_ may move as it grows.
        const std::size_t arena_start = arena_.size();
        arena_.append(s_.substr(start, i_ - start));
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '"') {
                nodes_.push_back(Node{Kind::String, true, static_cast<std::uint32_t>(arena_start),
                                      static_cast<std::uint32_t>(arena_.size() - arena_start)});
                ++i_;
                return true;
            }
            if (byte_at(s_, i_) < 0x20) return false;
            if (c != '\\') {
                arena_.push_back(c);
                ++i_;
                continue;
            }
            if (i_ + 1 >= s_.size()) return false;
            const char e = s_[i_ + 1];
            i_ += 2;
            switch (e) {
                case '"': arena_.push_back('"'); break;
                case '\\': arena_.push_back('\\'); break;
                case '/': arena_.push_back('/'); break;
                case 'b': arena_.push_back('\b'); break;
                case 'f': arena_.push_back('\f'); break;
                case 'n': arena_.push_back('\n'); break;
                case 'r': arena_.push_back('\r'); break;
                case 't': arena_.push_back('\t'); break;
                case 'u': {
                    const auto cp = hex4(i_);
                    if (!cp) return false;
                    i_ += 4;
                    char32_t value = *cp;
                    if (value >= 0xD800 && value <= 0xDBFF && s_.compare(i_, 2, "\\u") == 0) {
                        const auto low = hex4(i_ + 2);
                        if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                            value = 0x10000 + ((value - 0xD800) << 10) + (*low - 0xDC00);
                            i_ += 6;
                        }
                    }
                    append_utf8(arena_, value);  // a lone surrogate becomes U+FFFD
                    break;
                }
                default: return false;
            }
        }
        return false;
    }

    bool parse_number() {
        const std::size_t start = i_;
        if (s_[i_] == '-') ++i_;
        if (i_ >= s_.size() || !is_digit(s_[i_])) return false;
        // A leading zero ends the integer part, so for 01 the number is 0 and the caller then
        // fails on the 1.
        if (s_[i_] == '0') {
            ++i_;
        } else {
            while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
        }
        if (i_ < s_.size() && s_[i_] == '.') {
            ++i_;
            if (i_ >= s_.size() || !is_digit(s_[i_])) return false;
            while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (i_ >= s_.size() || !is_digit(s_[i_])) return false;
            while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
        }
        // Only the lexeme is recorded; conversion is left to the visitor, so no precision is lost
        // here.
        nodes_.push_back(
            Node{Kind::Number, false, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(i_ - start)});
        return true;
    }

    // Views into arena_ hold because it no longer grows once parsing has finished; calling this
    // during the parse could leave them dangling.
    std::string_view text_of(const Node& node) const {
        return node.in_arena ? std::string_view(arena_).substr(node.offset, node.length)
                             : s_.substr(node.offset, node.length);
    }

    // Index of the next sibling: a container jumps past all its descendants, any other node is one
    // entry long.
    std::size_t end_of(std::size_t index) const {
        const Node& node = nodes_[index];
        return (node.kind == Kind::Object || node.kind == Kind::Array) ? node.length : index + 1;
    }

    void walk(std::size_t index, JsonWordVisitor& visitor) const {
        const Node& node = nodes_[index];
        switch (node.kind) {
            // Null gives no word, and neither does an empty container; as a member's value, it
            // still leaves the member's name in the output.
            case Kind::Null: return;
            case Kind::True: visitor.text_word("True"); return;
            case Kind::False: visitor.text_word("False"); return;
            case Kind::String: visitor.text_word(text_of(node)); return;
            case Kind::Number: visitor.number_word(text_of(node)); return;
            case Kind::Array:
                for (std::size_t k = index + 1; k < node.length; k = end_of(k)) walk(k, visitor);
                return;
            case Kind::Object: walk_object(index, visitor); return;
        }
    }

    void walk_object(std::size_t index, JsonWordVisitor& visitor) const {
        // (name node, value node) per member, in document order.
        std::vector<std::pair<std::size_t, std::size_t>> members;
        // k stands on a name and k + 1 on its value, so end_of(k + 1) is the next member's name
        // whatever the value contains.
        for (std::size_t k = index + 1; k < nodes_[index].length; k = end_of(k + 1)) members.emplace_back(k, k + 1);
        // Merging allocates and sorts, so members go through it only when a name does repeat.
        if (has_repeated_names(members)) members = merge_repeated_names(members);
        for (const auto& [name_node, value_node] : members) {
            const std::string_view name = text_of(nodes_[name_node]);
            const Node& value = nodes_[value_node];
            // Only string values are tied to their name with an equals sign; a number, literal or
            // container follows the name as separate words.
            if (value.kind == Kind::String) {
                visitor.pair_word(name, text_of(value));
            } else {
                visitor.text_word(name);
                walk(value_node, visitor);
            }
        }
    }

    std::vector<std::size_t> order_by_name(const std::vector<std::pair<std::size_t, std::size_t>>& members) const {
        // Any total order of the names serves, as long as equal names end up side by side
        // in document order; comparing lengths first is cheapest.
        std::vector<std::pair<std::string_view, std::size_t>> keyed(members.size());
        // Names are compared after decoding, so one written with escapes equals the same name
        // written plainly. The index k breaks ties, which keeps equal names in document order
        // though std::sort is not stable.
        for (std::size_t k = 0; k < keyed.size(); ++k) keyed[k] = {text_of(nodes_[members[k].first]), k};
        std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
            if (a.first.size() != b.first.size()) return a.first.size() < b.first.size();
            if (a.first != b.first) return a.first < b.first;
            return a.second < b.second;
        });
        std::vector<std::size_t> order(keyed.size());
        for (std::size_t k = 0; k < keyed.size(); ++k) order[k] = keyed[k].second;
        return order;
    }

    bool has_repeated_names(const std::vector<std::pair<std::size_t, std::size_t>>& members) const {
        const auto name = [&](std::size_t k) { return text_of(nodes_[members[k].first]); };
        // Up to eight members take at most 28 comparisons and no allocation; larger objects are
        // sorted so that the cost does not grow with the square of their size.
        if (members.size() <= 8) {
            for (std::size_t a = 0; a < members.size(); ++a)
                for (std::size_t b = a + 1; b < members.size(); ++b)
                    if (name(a) == name(b)) return true;
            return false;
        }
        const auto order = order_by_name(members);
        for (std::size_t k = 1; k < order.size(); ++k)
            if (name(order[k - 1]) == name(order[k])) return true;
        return false;
    }

    std::vector<std::pair<std::size_t, std::size_t>> merge_repeated_names(
        const std::vector<std::pair<std::size_t, std::size_t>>& members) const {
        const auto name = [&](std::size_t k) { return text_of(nodes_[members[k].first]); };
        const auto order = order_by_name(members);
        // For each name: the place of its first member, and the value of its last one.
        std::vector<std::pair<std::size_t, std::size_t>> merged;
        // Each round takes one run of equal names. For {"a":1,"b":2,"a":3} the order is 0, 2, 1,
        // and merged becomes (0,2), (1,1).
        for (std::size_t k = 0; k < order.size();) {
            std::size_t last = k;
            while (last + 1 < order.size() && name(order[last + 1]) == name(order[k])) ++last;
            merged.emplace_back(order[k], order[last]);
            k = last + 1;
        }
        // Sorting by first place restores document order; in the example the result is a with 3,
        // then b with 2.
        std::sort(merged.begin(), merged.end());
        std::vector<std::pair<std::size_t, std::size_t>> result;
        result.reserve(merged.size());
        for (const auto& [first_at, last_at] : merged)
            result.emplace_back(members[first_at].first, members[last_at].second);
        return result;
    }

    std::string_view s_;
    std::size_t i_ = 0;
    std::vector<Node> nodes_;
    // Decoded text of all strings that had escapes, one after another; nodes mark their parts by
    // offset and length.
    std::string arena_;
};

// The counterpart of walk for a value already parsed, with the same rules for names, strings,
// arrays and null. `first` is shared by the whole recursion, so blanks come out right across
// nesting levels.
void flatten_value(const nlohmann::ordered_json& value, std::string& out, bool& first) {
    using Type = nlohmann::ordered_json::value_t;
    switch (value.type()) {
        case Type::object:
            for (const auto& [name, member] : value.items()) {
                if (member.is_string()) {
                    add_word(out, first, name);
                    out.push_back('=');
                    out.append(member.get_ref<const std::string&>());
                } else {
                    add_word(out, first, name);
                    flatten_value(member, out, first);
                }
            }
            return;
        case Type::array:
            for (const auto& element : value) flatten_value(element, out, first);
            return;
        case Type::string: add_word(out, first, value.get_ref<const std::string&>()); return;
        case Type::boolean: add_word(out, first, format_bool(value.get<bool>())); return;
        case Type::number_integer: add_word(out, first, std::to_string(value.get<std::int64_t>())); return;
        case Type::number_unsigned: add_word(out, first, std::to_string(value.get<std::uint64_t>())); return;
        case Type::number_float: add_word(out, first, format_real(value.get<double>())); return;
        case Type::null:
        case Type::binary:
        case Type::discarded: return;
    }
}

}  // namespace

bool is_ascii_text(std::string_view s) { return ascii_prefix_length(s) == s.size(); }

// A cheap test ahead of a full parse. False is certain, as no JSON value begins with another byte;
// true is only a possibility, since plain text such as "temp" passes too.
bool may_be_json(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    if (i >= text.size()) return false;
    const char c = text[i];
    return c == '{' || c == '[' || c == '"' || c == '-' || is_digit(c) || c == 't' || c == 'f' || c == 'n';
}

// nullopt means the text is not JSON, while an empty string is a valid result, for instance for
// null or [].
std::optional<std::string> flatten_json_document(std::string_view text) {
    JsonReader reader(text);
    if (!reader.parse()) return std::nullopt;
    FlatteningVisitor flattening;
    flattening.out.reserve(text.size());
    reader.visit(flattening);
    // The move must be explicit: a member of a local object is not moved implicitly on return, and
    // the whole string would be copied.
    return std::move(flattening.out);
}

// The visitor is called only after the whole document has parsed, so false means it received
// nothing. Words may point into the local reader's arena_, so a visitor that keeps one beyond this
// call must copy it.
bool visit_json_words(std::string_view text, JsonWordVisitor& visitor) {
    JsonReader reader(text);
    if (!reader.parse()) return false;
    reader.visit(visitor);
    return true;
}

std::string flatten_json_value(const nlohmann::ordered_json& value) {
    std::string out;
    bool first = true;
    flatten_value(value, out, first);
    return out;
}

}  // namespace quillmont::stock_parser
