#pragma once
// The JSON side of the stock reply grammar's text form: a complete JSON reader (RFC 8259)
// that writes a document's flattening in one pass over a flat list of nodes, and the same
// flattening of an already parsed value. Words are joined by single blanks: a string
// member gives name=value, any other member its name and then the words of its value;
// reals in their printed form, truth values as "True"/"False", null nothing. Pure
// functions; any thread.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmont::stock_parser {

// The flattening of `text` when all of it is one valid JSON document (white space around it
// allowed), else nullopt. An object whose member names repeat reads as one member per name,
// in the place of its first occurrence, holding the last value; nesting deeper than 256
// levels is not JSON.
std::optional<std::string> flatten_json_document(std::string_view text);
std::string flatten_json_value(const nlohmann::ordered_json& value);

// Receives the words of a document's flattening one by one, in order, without the blanks
// that join them: text words (member names, string elements, "True" and "False"), the word
// name=value of a string member in its two parts, and numbers as the document writes them
// (their printed form is left to the receiver).
class JsonWordVisitor {
public:
    virtual ~JsonWordVisitor() = default;
    virtual void text_word(std::string_view word) = 0;
    virtual void pair_word(std::string_view name, std::string_view value) = 0;
    virtual void number_word(std::string_view lexeme) = 0;
};
// Reads `text` as flatten_json_document does and, when it is one document, hands its words
// to `visitor` and returns true; otherwise visits nothing and returns false.
bool visit_json_words(std::string_view text, JsonWordVisitor& visitor);

// Whether the text could be a JSON document at all: its first non-blank character can
// start a value. Saves the reader's set-up on plain replies.
bool may_be_json(std::string_view text);
// No byte of the text has its high bit set.
bool is_ascii_text(std::string_view text);

}  // namespace quillmont::stock_parser
