/*
 * Tests the parsers that turn a typed list into whole or decimal numbers within a range. Commas
 * and semicolons both separate, blank parts are skipped, and a repeated value keeps its first
 * place only. Each table row goes through a shared checker, which expects either the list or a
 * std::invalid_argument with exactly the given text.
 */
#include "foundation/list_parsers.hpp"

#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>

#include <gtest/gtest.h>

namespace quillmont {
namespace {

// A string literal in a table row becomes the error message, since it converts to std::string and
// not to a vector.
template <class T>
struct ListCase {
    const char* text;
    std::variant<std::vector<T>, std::string> expected;  // the list, or the error message
};

// T cannot be deduced from a plain array passed as a span, so callers name it, as in
// check_cases<int>.
template <class T, class Parse>
void check_cases(std::span<const ListCase<T>> cases, Parse parse) {
    for (const ListCase<T>& c : cases) {
        SCOPED_TRACE(c.text);
        if (const auto* list = std::get_if<std::vector<T>>(&c.expected)) {
            EXPECT_EQ(parse(c.text), *list);
        } else {
            try {
                parse(c.text);
                // Reached when the parser did not throw; the failure is recorded and the remaining
                // rows still run.
                ADD_FAILURE() << "accepted";
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(e.what(), std::get<std::string>(c.expected));
            }
        }
    }
}

// Parts are judged from the left: in 432,1196,abc the range error of 1196 comes before the word is
// looked at. Both bounds belong to the range.
TEST(ParseIntList, KeepsOrderDropsDuplicatesAndReportsTheFirstBadPart) {
    const ListCase<int> cases[] = {
        {"432, 436;432", std::vector<int>{432, 436}},
        {" +432 ;0432, 300,1195 ", std::vector<int>{432, 300, 1195}},
        {"436,432", std::vector<int>{436, 432}},
        {"\xD9\xA4\xD9\xA3\xD9\xA2,432", std::vector<int>{432}},  // Arabic-Indic digits
        {"", "at least one value is required"},
        {" , ,; ", "at least one value is required"},
        {"1200", "1200 is outside 300-1195"},
        {"299", "299 is outside 300-1195"},
        {"-5", "-5 is outside 300-1195"},
        {"432,1196,abc", "1196 is outside 300-1195"},
        {"432.5", "list values must be whole numbers"},
        {"432,abc,1200", "list values must be whole numbers"},
        {"4 32", "list values must be whole numbers"},
        {"1e3", "list values must be whole numbers"},
        {"99999999999999999999999", "99999999999999999999999 is outside 300-1195"},
    };
    check_cases<int>(cases, [](const char* text) { return parse_int_list(text, 300, 1195); });
}

// The message prints a value with its decimal point but a whole bound without one: 120 is outside
// 40-110 as 120.0. Infinity counts as a number out of range, nan as no number.
TEST(ParseFloatList, ComparesAsNumbersAndPrintsTheRangeMessageLikeTheForm) {
    const ListCase<double> cases[] = {
        {"80,80.0", std::vector<double>{80.0}},   {"40;110, 82.5 ,1e2", std::vector<double>{40.0, 110.0, 82.5, 100.0}},
        {"+85,-0.0e0", "-0.0 is outside 40-110"}, {"120", "120.0 is outside 40-110"},
        {"39.99", "39.99 is outside 40-110"},     {"80,inf", "inf is outside 40-110"},
        {"nan", "list values must be numbers"},   {"80,hot", "list values must be numbers"},
        {";;", "at least one value is required"},
    };
    check_cases<double>(cases, [](const char* text) { return parse_float_list(text, 40.0, 110.0); });
}

TEST(ParseFloatList, FractionalBoundsPrintInShortGeneralForm) {
    try {
        parse_float_list("0.1", 0.5, 10.25);
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "0.1 is outside 0.5-10.25");
    }
}

}  // namespace
}  // namespace quillmont
