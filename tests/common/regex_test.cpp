/*
 * Pins down the regex wrapper through its matches rather than its internals. Each test compiles a
 * pattern once, which is when bad syntax is rejected, then runs searches that return either one
 * match or a list of them. Offsets are bytes, while classes and steps work on whole code points.
 * The later tests stress very long subjects, the error for a search that gave up, and one compiled
 * pattern used from several threads. The last test covers lower-casing of letters.
 */
#include "common/regex.hpp"

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace quillmont {
namespace {

// Copies the text of each match into a string of its own, so the result does not depend on the
// matches once the loop has ended.
std::vector<std::string> all_texts(const Regex& re, std::string_view subject) {
    std::vector<std::string> out;
    for (const auto& m : re.find_all(subject)) out.emplace_back(m.group());
    return out;
}

TEST(Regex, SearchIsLeftmostFullMatchSpansTheSubject) {
    const Regex number(R"(-?\d+(?:\.\d+)?)");
    const auto m = number.search("x 432 MHz - 1.5");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group(), "432");
    // Offsets are half-open: 432 fills bytes 2 to 4, so the end is 5. The lone minus further on
    // needs a digit directly after it to match.
    EXPECT_EQ(m->start(), 2u);
    EXPECT_EQ(m->end(), 5u);
    // The search begins at byte 4, the letter b, so the 1 at byte 2 is passed over.
    EXPECT_EQ(number.search("a 1 b 2", 4)->group(), "2");
    // A start beyond the three bytes of the subject counts as no match and does not throw.
    EXPECT_FALSE(number.search("a 1", 9));
    EXPECT_FALSE(number.search("none"));

    const Regex hex("[0-9a-fA-F]{6}");
    EXPECT_TRUE(hex.full_match("00ff00"));
    // In PCRE a plain $ also matches before a final newline, so full_match has to be stricter than
    // a pattern ending in $.
    EXPECT_FALSE(hex.full_match("00ff00\n"));
    EXPECT_FALSE(hex.full_match("x00ff00"));
    EXPECT_FALSE(hex.full_match("00ff0"));
    EXPECT_TRUE(hex.contains("x00ff00y"));
}

TEST(Regex, GroupsThatDidNotTakePart) {
    const Regex re("(a)|(b)");
    const auto m = re.search("b");
    ASSERT_TRUE(m);
    // The size counts the whole match as group 0, plus the two groups, whether or not they took
    // part.
    ASSERT_EQ(m->size(), 3u);
    EXPECT_FALSE(m->matched(1));
    // Empty text alone cannot tell an unused group from one that matched nothing; matched() and
    // optional_group() can.
    EXPECT_EQ(m->group(1), "");
    EXPECT_EQ(m->optional_group(1), std::nullopt);
    EXPECT_EQ(m->optional_group(2), "b");
    // An index past the last group is answered with false.
    EXPECT_FALSE(m->matched(7));
}

TEST(Regex, UnicodeClassesAndInvalidSubjects) {
    EXPECT_EQ(Regex(R"(\d+)").search("x \xd9\xa4\xd9\xa3 y")->group(), "\xd9\xa4\xd9\xa3");
    EXPECT_TRUE(Regex(R"(7\s*PM)").full_match("7\xe3\x80\x80PM"));
    EXPECT_TRUE(Regex(R"(\w+)").full_match("caf\xc3\xa9"));
    EXPECT_TRUE(Regex("^.$").full_match("\xe2\x82\xac"));  // one code point, not one byte
    // Bad bytes never fail a match; they just do not match anything.
    EXPECT_EQ(Regex(R"(\d+)")
                  .search("\xff\xfe"
                          "12")
                  ->group(),
              "12");
    EXPECT_FALSE(Regex(".").full_match("\xff"));
}

TEST(Regex, Flags) {
    EXPECT_TRUE(Regex("am|pm", Regex::kIgnoreCase).full_match("PM"));
    EXPECT_FALSE(Regex("am|pm").full_match("PM"));
    // Without the flag ^ holds only at the start of the subject, and "two" would not be found.
    EXPECT_EQ(all_texts(Regex("^\\w+", Regex::kMultiline), "one\ntwo"), (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(Regex("a.b", Regex::kDotAll).full_match("a\nb"));
    EXPECT_FALSE(Regex("a.b").full_match("a\nb"));
}

TEST(Regex, FindAllAndReplaceAll) {
    EXPECT_EQ(all_texts(Regex(R"(\d+)"), "1, 22, 333"), (std::vector<std::string>{"1", "22", "333"}));
    // Empty matches step over whole code points.
    EXPECT_EQ(Regex("x*").find_all("\xc3\xa9\xc3\xa9").size(), 3u);
    const Regex digits(R"(\d)");
    // The pattern takes one digit at a time, so 22 calls the function twice and becomes <2><2>.
    EXPECT_EQ(digits.replace_all("a1b22", [](const RegexMatch& m) { return "<" + std::string(m.group()) + ">"; }),
              "a<1>b<2><2>");
    EXPECT_EQ(digits.replace_all("none", [](const RegexMatch&) { return std::string("!"); }), "none");
}

TEST(Regex, EscapedLiteralsMatchOnlyThemselves) {
    // Holds the pattern metacharacters along with blank, # and tab, which have a meaning in
    // extended syntax.
    const std::string literal = "a.b*c (x) [y] {1} ^$|?+\\ #-\t";
    const Regex re(Regex::escape(literal));
    EXPECT_TRUE(re.full_match(literal));
    EXPECT_FALSE(re.full_match("aXb*c (x) [y] {1} ^$|?+\\ #-\t"));
    // The explicit length of 3 keeps the zero byte, which must survive both in the pattern and in
    // the subject.
    EXPECT_TRUE(Regex(Regex::escape(std::string("a\0b", 3))).full_match(std::string("a\0b", 3)));
}

TEST(Regex, BadPatternIsAnInvalidValue) {
    try {
        Regex bad("(unclosed");
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("invalid regular expression at"), std::string::npos);
    }
    EXPECT_THROW(Regex("\\p{NoSuchClass}"), std::invalid_argument);
}

// A repeated group keeps a backtracking point per repeat; on a value of a few thousand
// characters that outgrows the JIT's own stack, and the search still finds the value.
TEST(Regex, LongRepeatedGroupIsStillFound) {
    // An escaped separator is taken as a pair, and a bare comma or pipe ends the value.
    const Regex message(R"(Msg=((?:\\[,|=\\]|[^,|])+))");
    std::string value;
    while (value.size() < 100000) value += "fan\\,ok\\|x ";
    const std::string reply = "STATUS=S,Msg=" + value + ",Code=1|";
    const auto m = message.search(reply);
    ASSERT_TRUE(m);
    // Each piece is 11 bytes, so the loop stops after 9091 of them, at 100001 bytes.
    EXPECT_EQ(m->group(1).size(), value.size());
    EXPECT_TRUE(Regex("((?:a|bc)+)").full_match(std::string(100000, 'a')));
    EXPECT_EQ(message.find_all(reply + reply).size(), 2u);
}

// Nested repeats on a long run that ends in a mismatch make PCRE2 stop at its match limit:
// whether the subject holds a match is then unknown, so no entry point may answer "no match".
TEST(Regex, SearchStoppedAtALimitIsAnErrorNotNoMatch) {
    // A run of a's can be divided between the two repeats in exponentially many ways, and the
    // final ! makes each of them fail.
    const Regex nested("(a+)+$");
    const std::string subject = std::string(100000, 'a') + "!";
    const std::pair<const char*, std::function<void()>> searches[] = {
        {"search", [&] { nested.search(subject); }},
        {"full_match", [&] { nested.full_match(subject); }},
        {"find_all", [&] { nested.find_all(subject); }},
    };
    for (const auto& [name, search] : searches) {
        SCOPED_TRACE(name);
        try {
            search();
            FAIL() << "no error";
        } catch (const RegexLimitError& error) {
            EXPECT_STREQ(error.what(), "regular expression search stopped: match limit exceeded");
        }
    }
}

TEST(Regex, OneObjectSharedByThreads) {
    const Regex re(R"((\d+) MHz)");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Thread 0 uses 0 to 1999, thread 1 uses 10000 to 11999 and so on. No number is
                // shared, so a group filled by another thread's search would show up as wrong.
                const std::string subject = std::to_string(t * 10000 + i) + " MHz";
                const auto m = re.full_match(subject);
                if (!m || m->group(1) != std::to_string(t * 10000 + i)) ++wrong;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Ⅰ has a small form in Unicode but is a number, not a letter, so it stays. Ꭰ maps to a small
// letter in a distant block.
TEST(LowerCaseLetters, LowersEveryCasedScriptAndLeavesTheRest) {
    const std::pair<const char*, const char*> cases[] = {
        {"ABC-12_x", "abc-12_x"},
        {"\xC3\x9C"
         "BER \xE1\xBC\x88\xCE\xA9",
         "\xC3\xBC"
         "ber \xE1\xBC\x80\xCF\x89"},                                                        // ÜBER ἈΩ
        {"\xD0\x9C\xD0\x98\xD0\xA0 \xE1\x8E\xA0", "\xD0\xBC\xD0\xB8\xD1\x80 \xEA\xAD\xB0"},  // МИР Ꭰ
        {"\xE2\x85\xA0\xE2\x91\xA0\xE7\x9F\xBF", "\xE2\x85\xA0\xE2\x91\xA0\xE7\x9F\xBF"},  // Ⅰ①矿: no letters with case
        {"A\xFF"
         "B",
         "a\xEF\xBF\xBD"
         "b"},  // broken byte -> U+FFFD
        {"", ""},
    };
    for (const auto& [text, lower] : cases) EXPECT_EQ(lower_case_letters(text), lower) << text;
}

}  // namespace
}  // namespace quillmont
