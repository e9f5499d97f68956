#include "common/regex.hpp"

#include <utility>

#include <gtest/gtest.h>

namespace quillmont {
namespace {

TEST(LowerCaseLetters, LowersEveryCasedScriptAndLeavesTheRest) {
    const std::pair<const char*, const char*> cases[] = {
        {"ABC-12_x", "abc-12_x"},
        {"\xC3\x9C" "BER \xE1\xBC\x88\xCE\xA9", "\xC3\xBC" "ber \xE1\xBC\x80\xCF\x89"},  // ÜBER ἈΩ
        {"\xD0\x9C\xD0\x98\xD0\xA0 \xE1\x8E\xA0", "\xD0\xBC\xD0\xB8\xD1\x80 \xEA\xAD\xB0"},  // МИР Ꭰ
        {"\xE2\x85\xA0\xE2\x91\xA0\xE7\x9F\xBF", "\xE2\x85\xA0\xE2\x91\xA0\xE7\x9F\xBF"},  // Ⅰ①矿: no letters with case
        {"A\xFF" "B", "a\xEF\xBF\xBD" "b"},                                            // broken byte -> U+FFFD
        {"", ""},
    };
    for (const auto& [text, lower] : cases) EXPECT_EQ(lower_case_letters(text), lower) << text;
}

}  // namespace
}  // namespace quillmont
