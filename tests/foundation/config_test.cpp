/*
 * Tests how settings text of NAME=value statements is parsed, how an .env file is loaded into the
 * process environment, and where the program's own paths lie. The parser cases run on plain
 * strings with a made-up environment, so they touch no real variable. The loading tests work on
 * the real environment of the test process: they set or clear their variables first, load a file
 * from a temporary folder and look with getenv. Special files and a missing file must leave the
 * environment as it was.
 */
#include "foundation/config.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "../../fuzz/env_fuzz.hpp"
#include "common/text.hpp"
#include "platform/file_system.hpp"
#include "support/special_files.hpp"
#include "support/test_paths.hpp"

namespace quillmont {
namespace {

// One text for the parser, the environment it may look names up in, and the statements and
// warnings that must come out.
struct EnvCase {
    const char* text;
    // A name missing here is unset, while one mapped to an empty string is set. The difference
    // shows in ${A:-x}, which gives x for an unset A but an empty value for an empty one.
    std::map<std::string, std::optional<std::string>> process;
    // A list and not a map, so the order of the statements is compared too. No value means a name
    // without an equals sign: KEY gives no value, KEY= an empty string.
    std::vector<std::pair<std::string, std::optional<std::string>>> expected;
    // Lines count from 1. In "A=1\nB='x' junk\nC=3" the second statement is dropped and reported
    // as 2, and the third is still read.
    std::vector<std::size_t> warned_lines;
};

// GoogleTest finds this function by argument-dependent lookup and uses it to print a case, in
// place of the bytes of the struct.
void PrintTo(const EnvCase& c, std::ostream* os) { *os << quoted_form(std::string_view(c.text)); }

class EnvParsing : public ::testing::TestWithParam<EnvCase> {};

TEST_P(EnvParsing, StatementsFollowTheRules) {
    const EnvCase& c = GetParam();
    std::vector<std::size_t> warned;
    const auto result = parse_env_text(
        c.text,
        [&](const std::string& name) -> std::optional<std::string> {
            // Keeps unset apart from set but empty; the parser needs that to decide whether a
            // default applies.
            auto it = c.process.find(name);
            if (it == c.process.end()) return std::nullopt;
            return it->second;
        },
        [&](std::size_t line) { warned.push_back(line); });
    std::vector<std::pair<std::string, std::optional<std::string>>> got;
    for (const auto& a : result) got.emplace_back(a.name, a.value);
    EXPECT_EQ(got, c.expected) << c.text;
    EXPECT_EQ(warned, c.warned_lines) << c.text;
}

using P = std::vector<std::pair<std::string, std::optional<std::string>>>;
const std::optional<std::string> kNoValue;

// In ${A} the environment wins over an earlier statement: with A=1 in the text and env in the
// environment, B becomes env; without the latter, ${A}2 gives 12. A name that stands without a
// value still counts as set, so ${A:-d} after a bare A is empty and not d. The tests are named by
// position, so a case put in the middle renumbers those behind it.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnvParsing,
    ::testing::Values(
        EnvCase{"KEY=", {}, P{{"KEY", ""}}, {}}, EnvCase{"KEY", {}, P{{"KEY", kNoValue}}, {}},
        EnvCase{"KEY=a # b", {}, P{{"KEY", "a"}}, {}}, EnvCase{"KEY=a#b", {}, P{{"KEY", "a#b"}}, {}},
        EnvCase{"KEY='a # b'", {}, P{{"KEY", "a # b"}}, {}}, EnvCase{"export KEY=v", {}, P{{"KEY", "v"}}, {}},
        EnvCase{"  # comment\n\n\tKEY=v  \r\nOTHER=w\rLAST=x", {}, P{{"KEY", "v"}, {"OTHER", "w"}, {"LAST", "x"}}, {}},
        EnvCase{"B=${A:-x}", {}, P{{"B", "x"}}, {}}, EnvCase{"B=${A:-x}", {{"A", ""}}, P{{"B", ""}}, {}},
        EnvCase{"B=$A", {}, P{{"B", "$A"}}, {}}, EnvCase{"A=1\nB=${A}2", {}, P{{"A", "1"}, {"B", "12"}}, {}},
        EnvCase{"A=1\nB=${A}", {{"A", "env"}}, P{{"A", "1"}, {"B", "env"}}, {}},
        EnvCase{"A\nB=${A:-d}", {}, P{{"A", kNoValue}, {"B", ""}}, {}},
        EnvCase{"K=\"a\\nb\\\"c\\q\"", {}, P{{"K", "a\nb\"c\\q"}}, {}},
        EnvCase{"K='it\\'s \\\\ \\n'", {}, P{{"K", "it's \\ \\n"}}, {}},
        EnvCase{"K=\"line1\nline2\"", {}, P{{"K", "line1\nline2"}}, {}},
        EnvCase{"'QUOTED NAME'=v", {}, P{{"QUOTED NAME", "v"}}, {}},
        EnvCase{"A=1\nB='x' junk\nC=3", {}, P{{"A", "1"}, {"C", "3"}}, {2}},
        EnvCase{"A=1\n=novalue\nC=3", {}, P{{"A", "1"}, {"C", "3"}}, {2}},
        EnvCase{"K=\"x\" # trailing comment", {}, P{{"K", "x"}}, {}}, EnvCase{"K=\"unterminated", {}, P{}, {1}},
        // An unclosed quote costs its own line only, not every statement after it.
        EnvCase{"A=\"open\nB=2", {}, P{{"B", "2"}}, {1}},
        EnvCase{"A=1\n'open=x\nC=3", {}, P{{"A", "1"}, {"C", "3"}}, {2}},
        // The closing quote is the first one without a backslash before it.
        EnvCase{"K=\"a\\\\\" b\"", {}, P{{"K", "a\\\" b"}}, {}}, EnvCase{"K='a\\\\' b'", {}, P{{"K", "a\\' b"}}, {}},
        // White space of every kind ends a name and comes before a comment.
        EnvCase{"KEY\u00a0=v\nNEXT=n", {}, P{{"NEXT", "n"}}, {1}}, EnvCase{"K=a\u00a0# c", {}, P{{"K", "a"}}, {}}),
    [](const ::testing::TestParamInfo<EnvCase>& info) { return "case" + std::to_string(info.index); });

TEST(EnvFuzzSeeds, EverySeedIsReadWithoutBreakingAnInvariant) {
    const std::filesystem::path corpus = std::filesystem::path(QUILLMONT_TEST_DATA_DIR) / "../../fuzz/corpus/env";
    std::size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        EXPECT_NO_THROW(fuzz::exercise_env_reader(test::read_text(entry.path()))) << entry.path();
        ++seeds;
    }
    // An empty corpus folder would otherwise pass without one seed having been read.
    EXPECT_GT(seeds, 0u);
}

TEST(Environment, LoadSetsOnlyVariablesNotAlreadySet) {
    test::TempDir dir;
    test::write_text(dir / ".env",
                     "QM_TEST_NEW=fresh\nQM_TEST_SET=changed\nQM_TEST_COPY=${QM_TEST_SET}\nQM_TEST_NONE\n");
    ::setenv("QM_TEST_SET", "original", 1);
    ::unsetenv("QM_TEST_NEW");
    ::unsetenv("QM_TEST_NONE");
    // QM_TEST_SET is already in the environment and must win twice: it keeps its own value, and
    // the copy expands to original, not to the changed of the file.
    load_environment(dir / ".env");
    EXPECT_STREQ(std::getenv("QM_TEST_NEW"), "fresh");
    EXPECT_STREQ(std::getenv("QM_TEST_SET"), "original");
    EXPECT_STREQ(std::getenv("QM_TEST_COPY"), "original");
    // A bare name in the file creates no variable, not even an empty one.
    EXPECT_EQ(std::getenv("QM_TEST_NONE"), nullptr);
}

TEST(Environment, MissingFileSetsNothing) {
    test::TempDir dir;
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(load_environment(dir / ".env"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no word about a missing file";
    EXPECT_NO_THROW(load_environment(dir.path()));  // a folder is not a regular file
}

TEST(Environment, WhatIsNoEnvFileIsRefusedOnStandardErrorAndSetsNothing) {
    for (const test::SpecialFile& special : test::special_files(platform::MAX_CONFIG_FILE_BYTES)) {
        SCOPED_TRACE(special.name);
        test::TempDir dir;
        const auto env = dir / ".env";
        test::make_special_file(special, env, platform::MAX_CONFIG_FILE_BYTES);
        // The mode r+b writes over the first bytes without cutting the file, so it stays above the
        // size limit while it begins with a valid statement.
        if (special.kind == test::SpecialFile::Kind::oversized) {
            // What a reader of the whole file would set.
            std::FILE* file = std::fopen(env.c_str(), "r+b");
            ASSERT_NE(file, nullptr);
            std::fputs("QM_TEST_BIG=1\n", file);
            std::fclose(file);
        }
        ::unsetenv("QM_TEST_BIG");
        testing::internal::CaptureStderr();
        EXPECT_NO_THROW(load_environment(env));
        // The whole output is compared, so a refusal is exactly one line with the path and the
        // reason.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "warning: " + env.string() + " was not read: " + special.reason + "\n");
        EXPECT_EQ(std::getenv("QM_TEST_BIG"), nullptr);
        EXPECT_TRUE(test::special_file_untouched(special, env, platform::MAX_CONFIG_FILE_BYTES));
    }
}

TEST(Environment, WebhookAddressIsTrimmed) {
    ::setenv(DISCORD_WEBHOOK_ENV, "  https://example.invalid/hook\n", 1);
    EXPECT_EQ(get_discord_webhook_url(), "https://example.invalid/hook");
    ::unsetenv(DISCORD_WEBHOOK_ENV);
    EXPECT_EQ(get_discord_webhook_url(), "");
}

TEST(Paths, AllLiveUnderTheProgramFolder) {
    EXPECT_TRUE(PROJECT_ROOT().is_absolute());
    EXPECT_EQ(CONFIG_PATH(), PROJECT_ROOT() / "config" / "config.json");
    EXPECT_EQ(LEARNING_PATH(), CONFIG_DIR() / "learning.json");
    EXPECT_EQ(SECRETS_PATH(), CONFIG_DIR() / "secrets.json");
    EXPECT_EQ(LOG_DIR(), PROJECT_ROOT() / "logs");
    EXPECT_EQ(ENV_PATH(), PROJECT_ROOT() / ".env");
    EXPECT_EQ(resource_path("assets/icon.ico"), PROJECT_ROOT() / "assets" / "icon.ico");
}

}  // namespace
}  // namespace quillmont
