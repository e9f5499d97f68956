/*
 * Checks base64_encode and base64_decode against known pairs in both directions, then the inputs
 * the decoder accepts or refuses. Characters outside the alphabet are passed over, but what
 * remains must form whole groups of four with the right padding, or the result is nullopt.
 */
#include "common/base64.hpp"

#include <string>

#include <gtest/gtest.h>

namespace quillmont {
namespace {

TEST(Base64, EncodesTheStandardAlphabetWithPadding) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/"},
        {std::string("\0\0", 2), "AAA="},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64_encode(bytes), text);
        EXPECT_EQ(base64_decode(text), bytes);
    }
    // Every byte value makes the round trip; 256 is one more than a multiple of three, so the text
    // also ends in "==".
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    EXPECT_EQ(base64_decode(base64_encode(all)), all);
}

TEST(Base64, SkipsForeignCharactersButWantsWholeGroups) {
    // Once "!!!" has lost its foreign characters nothing is left, which decodes to an empty string
    // and not to nullopt.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"Zm9v\nYmFy\r\n", "foobar"}, {" Zm 9v ", "foo"},
        {"Zm9v!YmE=", "fooba"},       {"Zm9vYg", std::nullopt},  // no padding
        {"Zm9vY", std::nullopt},                                 // a lone sextet
        {"Zm9vYg=", std::nullopt},                               // half the padding
        {"Zg===", std::nullopt},                                 // too much padding
        {"Zg==Zg==", std::nullopt},                              // data after the padding
        {"=Zg=", std::nullopt},       {"!!!", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(base64_decode(text), expected) << text;
}

}  // namespace
}  // namespace quillmont
