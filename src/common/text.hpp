#pragma once
// Text helpers over UTF-8 std::string: lossy decoding, Unicode-aware trimming and splitting,
// code-point lengths and cuts, ASCII case folding and the printed form in quotes.
// Pure functions, safe from any thread.

#include <string>
#include <string_view>
#include <vector>

namespace quillmont {

// Bytes to valid UTF-8: each maximal ill-formed subsequence becomes one U+FFFD.
std::string sanitize_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// How many bytes at the start of `bytes` are ASCII (below 0x80).
std::size_t ascii_prefix_length(std::string_view bytes);
// Code points of (sanitized) UTF-8 text, and back.
std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view text);
void append_utf8(std::string& out, char32_t cp);

// White space as Unicode counts it (blank, tab, line breaks, NBSP, U+2000..U+200A, U+3000, ...).
bool is_unicode_space(char32_t cp);
// The same white space as a PCRE2 character class, for patterns that must agree with trim:
// PCRE2's own \s leaves out U+001C..U+001F and still takes U+180E.
inline constexpr std::string_view UNICODE_SPACE_CLASS =
    "[\\t-\\r\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}]";
std::string trim(std::string_view text);
std::string trim_left(std::string_view text);
std::string trim_right(std::string_view text);
// Splits on runs of white space; no empty pieces.
std::vector<std::string> split_whitespace(std::string_view text);
// Splits on every occurrence of `sep` (empty pieces kept).
std::vector<std::string> split(std::string_view text, std::string_view sep);

// Length in code points, and the first `count` code points.
std::size_t cp_length(std::string_view text);
std::string cp_cut(std::string_view text, std::size_t count);

// The value 0..9 of a decimal digit (Unicode category Nd, so also "٣" or "３"), else -1.
// Patterns compiled with UCP match such digits with \d; this reads them back.
int decimal_digit_value(char32_t cp);
// `text` with every decimal digit replaced by its ASCII digit, ready for the number readers.
std::string ascii_digits(std::string_view text);

// Every letter that starts the text or follows a character that is not a letter in upper
// case, every other letter in lower case ("sky blue" -> "Sky Blue", "BREATHE" -> "Breathe").
// Letters are recognised in all scripts, but only ASCII letters change case: the results
// are compared with ASCII vocabularies, which no other letter may then match by accident.
std::string title_case(std::string_view text);

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);
bool is_ascii(std::string_view text);

// The printed form in single quotes: 'abc'; "it's" when the text holds a single quote and
// no double quote; backslash escapes for \\, the quote used, \t, \n, \r, and \xNN, \uNNNN
// or \UNNNNNNNN for every other character that does not print (control and format
// characters, separators other than the blank, unassigned code points).
std::string quoted_form(std::string_view text);

// `text` with its control characters (U+0000..U+001F, U+007F..U+009F) and the line and
// paragraph separators written as the escapes quoted_form uses (\n, \r, \t, \xNN, \uNNNN),
// without quotes; everything else, backslashes included, as it is. The logger writes every
// record's message through it, since a line break or a terminal escape from a miner or a
// file would forge or garble the log.
std::string escape_control_characters(std::string_view text);

}  // namespace quillmont
