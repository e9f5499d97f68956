/*
 * Pins down, by literal inputs and expected results, how the stock parser turns a miner's reply
 * into text, fields and records. The order follows the data: a reply is first coerced to its text
 * form, that text is cut into sections or a flat field map or searched by name, and the extractors
 * built on those lookups feed parse_stats and parse_chip_stats. Small inputs fix one rule each,
 * recorded replies fix whole records, and a reference parser serves as a second opinion on JSON
 * replies and fuzz seeds. The tests share no mutable state, so they can run in any order.
 */
#include "api/stock/stock_parser.hpp"

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/errors.hpp"
#include "api/records.hpp"
#include "stock_parser_reference.hpp"
#include "support/test_paths.hpp"

namespace quillmont::stock_parser {
namespace {

using ::testing::ElementsAre;
using Entries = std::vector<FieldMap::Entry>;

// Takes the literal's length from the compiler, so NUL characters inside it survive. Building the
// string from a bare pointer would stop at the first NUL: "STATUS=S\0\n"_s holds 10 characters,
// not 8.
std::string operator""_s(const char* text, std::size_t size) { return std::string(text, size); }

// ---- Text form -------------------------------------------------------------------------------

struct TextFormCase {
    std::string reply;
    std::string text_form;
};

// Blanks come off both ends first and NULs second, in one pass each, which is why the order of the
// last characters matters. "STATUS=S\0\n" loses the newline and then the NUL, while "STATUS=S\n\0"
// shows a NUL to the blank trimming, so the newline behind it stays. Only after that is the text
// tried as JSON.
TEST(StockTextForm, TrimsAndFlattensLikeTheFirmwareReplyGrammar) {
    // Brackets nested 256 deep are still read as JSON and give no words, since empty arrays hold
    // none. One level more and the reply counts as plain text, so it comes back unchanged.
    const std::string deep_ok = std::string(256, '[') + std::string(256, ']');
    const std::string too_deep = std::string(257, '[') + std::string(257, ']');
    // Exponents that outweigh a million digits of mantissa, either way.
    const std::string huge_after_zeros = "[0." + std::string(1000001, '0') + "1e1000400]";
    // The first number is 10^-1000002 times 10^1000400, that is 10^398, beyond a double, so it
    // reads as inf. This one is 10^1000001 times 10^-1000400, that is 10^-399, and reads as 0.0.
    // Judging by the exponent or the digits alone would get both wrong.
    const std::string tiny_after_digits = "[1" + std::string(1000001, '0') + "e-1000400]";
    // A string member becomes name=value in one word, any other member becomes its name followed
    // by its values as separate words. Null and empty containers add no word of their own, but the
    // member's name stays, as with k5. Integers keep all their digits, while reals are printed
    // again, so 1E16 becomes 1e+16. Text that is not valid JSON is kept, with a byte that is not
    // valid UTF-8 replaced by U+FFFD.
    const TextFormCase cases[] = {
        {"", ""},
        {" \t\r\n"_s, ""},
        {"\0\0"_s, ""},
        {" \0 "_s, ""},
        {"|||", "|||"},
        {"STATUS=S\0\n"_s, "STATUS=S"},
        {"STATUS=S\n\0"_s, "STATUS=S\n"},
        {"STATUS=S \0"_s, "STATUS=S "},  // blanks are trimmed before NULs
        {"\0 A=1"_s, " A=1"},
        {"\xC2\xA0"
         "A=1\xE3\x80\x80",
         "A=1"},  // Unicode blanks
        {"123", "123"},
        {"true", "True"},
        {"null", ""},
        {"\"x, y\"", "x, y"},
        {"[1, 2.5, 1e-05, 1E16, 5.0, false, null, {}, []]", "1 2.5 1e-05 1e+16 5.0 False"},
        {"{\"a\": -0, \"b\": -0.0, \"c\": 1e400, \"d\": 1e-400}", "a 0 b -0.0 c inf d 0.0"},
        {"[123456789012345678901234567890, 18446744073709551615]",
         "123456789012345678901234567890 18446744073709551615"},
        {"{\"a\":1,\"b\":2,\"a\":\"x\"}", "a=x b 2"},  // a repeated name keeps its first place
        {"{\"k1\":1,\"k2\":2,\"k3\":3,\"k4\":4,\"k5\":5,\"k6\":6,\"k7\":7,\"k8\":8,\"k9\":9,\"k5\":null,"
         "\"k1\":\"x\",\"k1\":[true]}",
         "k1 True k2 2 k3 3 k4 4 k5 k6 6 k7 7 k8 8 k9 9"},
        {"{\"M\\u0073g\":\"a\\tb\\u00e9\\ud83d\\ude00\",\"e\":\"\"}", "Msg=a\tb\xC3\xA9\xF0\x9F\x98\x80 e="},
        {"[\"\\ud800x\"]", "\xEF\xBF\xBDx"},
        {"{\"o\":{\"p\":[{\"q\":\"r\"}, 3]}}", "o p q=r 3"},
        {huge_after_zeros, "inf"},
        {tiny_after_digits, "0.0"},
        {deep_ok, ""},
        // Not JSON: kept as they are.
        {too_deep, too_deep},
        {"{'a': 1}", "{'a': 1}"},
        {"NaN", "NaN"},
        {"[1,]", "[1,]"},
        {"{} x", "{} x"},
        {"{}{}", "{}{}"},
        {"01", "01"},
        {"\"a\nb\"", "\"a\nb\""},
        {"\xEF\xBB\xBF{}", "\xEF\xBB\xBF{}"},
        {"\xFF TAvg[45]", "\xEF\xBF\xBD TAvg[45]"},
    };
    // Adding the reply to the failure message tells the rows of the table apart, since they all
    // fail at this one line.
    for (const auto& c : cases) EXPECT_EQ(_coerce_to_text(c.reply), c.text_form) << c.reply;
}

TEST(StockTextForm, JsonReplyFlattensToSearchableWords) {
    const std::string reply = "{\"STATUS\":[{\"STATUS\":\"S\",\"Code\":7,\"Msg\":\"2 Pool(s)\"}],\"id\":1}\0"_s;
    const std::string text = _coerce_to_text(reply);
    EXPECT_EQ(text, "STATUS STATUS=S Code 7 Msg=2 Pool(s) id 1");
    // Cutting off the last character removes the NUL, so the library gets the bare document.
    // Flattening that parsed value must give the same words as starting from the raw reply.
    EXPECT_EQ(_flatten_json(nlohmann::ordered_json::parse(reply.substr(0, reply.size() - 1))), text);
    // The flattened text has no comma or "|" to end the message, so the words of the next member,
    // "id 1", are taken in with it.
    EXPECT_EQ(_extract_message(text), "2 Pool(s) id 1");
    EXPECT_EQ(_extract_field_text(text, "Code"), std::nullopt);  // a number member is two words
    // Without separators the whole text is a single item. It is split at its first "=", so the
    // name is "STATUS STATUS" and everything after that, further "=" signs included, is the value.
    EXPECT_EQ(_extract_delimited_fields(text).entries(), (Entries{{"STATUS STATUS", "S Code 7 Msg=2 Pool(s) id 1"}}));
    const SectionList sections = _parse_delimited_sections(text);
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(*sections[0].find(SECTION_KEY), "STATUS STATUS");
}

TEST(StockTextForm, FlattensParsedJsonValues) {
    // The ordered type keeps members in the order they were added, which the expected text relies
    // on: z comes before a. The library's plain json type would sort them by name.
    nlohmann::ordered_json value;
    value["z"] = 0.1;
    // The library reads this list as an array, because its elements are not all name and value
    // pairs. The null inside it leaves no word, so three words follow the name.
    value["a"] = {true, nullptr, 1e16, -3};
    value["s"] = "TAvg[45]";
    value["u"] = 18446744073709551615ULL;
    EXPECT_EQ(_flatten_json(value), "z 0.1 a True 1e+16 -3 s=TAvg[45] u 18446744073709551615");
    EXPECT_EQ(_flatten_json(nlohmann::ordered_json("x")), "x");
    EXPECT_EQ(_flatten_json(nlohmann::ordered_json()), "");
}

// ---- Sections and the flat field map ----------------------------------------------------------

constexpr std::string_view WORKED_EXAMPLE =
    "STATUS=S,Msg=2 Pool(s),Note=x|POOL=0,URL=stratum+tcp://192.0.2.10:3333,Status=Alive,Priority=0,"
    "Quota=1,Accepted=42,Stratum Active=true,Pool Rejected%=0.5000|POOL=1,URL=,Status=Dead,Priority=1|";

TEST(StockSections, WorkedExampleGivesThreeSectionsAndItsReads) {
    // The added NUL stands at the very end, where coercion removes it. The "|" before it closes
    // the third record and does not open an empty fourth one, hence three sections.
    const SectionList sections = _parse_delimited_sections(_coerce_to_text(std::string(WORKED_EXAMPLE) + '\0'));
    ASSERT_EQ(sections.size(), 3u);
    // Right after the first pair each section gets an extra entry holding the record's name. Code
    // that walks the entries by position has to allow for it.
    EXPECT_EQ(sections[0].entries(),
              (Entries{{"STATUS", "S"}, {"__section__", "STATUS"}, {"Msg", "2 Pool(s)"}, {"Note", "x"}}));
    EXPECT_EQ(sections[1].entries(), (Entries{{"POOL", "0"},
                                              {"__section__", "POOL"},
                                              {"URL", "stratum+tcp://192.0.2.10:3333"},
                                              {"Status", "Alive"},
                                              {"Priority", "0"},
                                              {"Quota", "1"},
                                              {"Accepted", "42"},
                                              {"Stratum Active", "true"},
                                              {"Pool Rejected%", "0.5000"}}));
    EXPECT_EQ(sections[2].entries(),
              (Entries{{"POOL", "1"}, {"__section__", "POOL"}, {"URL", ""}, {"Status", "Dead"}, {"Priority", "1"}}));

    EXPECT_EQ(_field_int(sections[1], "POOL"), 0);
    // The accessors ignore the case of the name, although the section stores it as it was sent.
    EXPECT_EQ(_field_value(sections[1], "status"), "Alive");
    EXPECT_EQ(_field_bool(sections[1], "Stratum Active"), true);
    EXPECT_EQ(_field_float(sections[1], "Pool Rejected%"), 0.5);
    EXPECT_EQ(_field_number(sections[1], "Pool Rejected%"), 0.5);
    // The second pool sends "URL=" with nothing after it. The entry exists in the section, but the
    // accessor reports an empty value as absent.
    EXPECT_EQ(_field_value(sections[2], "URL"), std::nullopt);

    // These two lookups search the raw text and need no sections. They return the first match, so
    // for a name that occurs in several records the sections are the way to tell them apart.
    EXPECT_EQ(_extract_field_text(WORKED_EXAMPLE, "Accepted"), "42");
    EXPECT_EQ(_extract_message(WORKED_EXAMPLE), "2 Pool(s)");
}

TEST(StockSections, WorkedExampleFlatFieldMap) {
    // All records share one map with upper-case names. A later value replaces an earlier one but
    // keeps its place, so STATUS goes from "S" to "Alive" to "Dead" and still comes first. An
    // empty value replaces nothing, so URL keeps the first pool's address although the second pool
    // sends it empty. The record names add no entries of their own here.
    EXPECT_EQ(_extract_delimited_fields(WORKED_EXAMPLE).entries(), (Entries{{"STATUS", "Dead"},
                                                                            {"MSG", "2 Pool(s)"},
                                                                            {"NOTE", "x"},
                                                                            {"POOL", "1"},
                                                                            {"URL", "stratum+tcp://192.0.2.10:3333"},
                                                                            {"PRIORITY", "1"},
                                                                            {"QUOTA", "1"},
                                                                            {"ACCEPTED", "42"},
                                                                            {"STRATUM ACTIVE", "true"},
                                                                            {"POOL REJECTED%", "0.5000"}}));
}

struct SectionCase {
    std::string text;
    std::vector<Entries> sections;
    Entries flat;
};

// Runs both readers on the same coerced text, because they treat the same input differently.
// Entries are compared as ordered lists, so a value that lands in the wrong place fails too.
void expect_sections_and_flat_map(const SectionCase& c) {
    const std::string text = _coerce_to_text(c.text);
    std::vector<Entries> got;
    for (const auto& s : _parse_delimited_sections(text)) got.push_back(s.entries());
    EXPECT_EQ(got, c.sections) << c.text;
    EXPECT_EQ(_extract_delimited_fields(text).entries(), c.flat) << c.text;
}

TEST(StockSections, RecordAndItemRules) {
    // The first item names the section even without "=": "Info,A=1" gives a section INFO with no
    // pair for Info. Later items without "=" or without a name are dropped, as "=y" and "B" are.
    // Records of nothing but blanks and commas vanish. With "URL=a,URL=" the section takes the
    // last value, which is empty, while the flat map keeps "a".
    const SectionCase cases[] = {
        {" \0 |"_s, {}, {}},
        {"||| |", {}, {}},
        {"PROD=A|PROD=",
         {{{"PROD", "A"}, {"__section__", "PROD"}}, {{"PROD", ""}, {"__section__", "PROD"}}},
         {{"PROD", "A"}}},
        {"PROD=A|PROD=B",
         {{{"PROD", "A"}, {"__section__", "PROD"}}, {{"PROD", "B"}, {"__section__", "PROD"}}},
         {{"PROD", "B"}}},
        {"prod=a", {{{"prod", "a"}, {"__section__", "PROD"}}}, {{"PROD", "a"}}},
        {"Info,A=1", {{{"__section__", "INFO"}, {"A", "1"}}}, {{"A", "1"}}},
        {"=x,A=1,=y,B", {{{"", "x"}, {"__section__", ""}, {"A", "1"}}}, {{"A", "1"}}},
        {"POOL=0,Status=Alive,STATUS=Dead",
         {{{"POOL", "0"}, {"__section__", "POOL"}, {"Status", "Alive"}, {"STATUS", "Dead"}}},
         {{"POOL", "0"}, {"STATUS", "Dead"}}},
        {"POOL=0,URL=a,URL=", {{{"POOL", "0"}, {"__section__", "POOL"}, {"URL", ""}}}, {{"POOL", "0"}, {"URL", "a"}}},
        {" , ,|, a = b=c ,| ,", {{{"a", "b=c"}, {"__section__", "A"}}}, {{"A", "b=c"}}},
    };
    for (const auto& c : cases) expect_sections_and_flat_map(c);
    // Two names that differ in case are two entries in a section. The accessor takes the first one
    // with a value, so "Alive" wins here, while the flat map, having merged both names, says
    // "Dead".
    const SectionList pool = _parse_delimited_sections("POOL=0,Status=Alive,STATUS=Dead");
    EXPECT_EQ(_field_value(pool[0], "status"), "Alive");
}

// cgminer puts a backslash before ",", "|", "=" and a backslash inside values.
TEST(StockSections, BackslashEscapesAreOneLiteralCharacter) {
    // Escapes have to be resolved while the text is being split, not before. In A=\\\, the first
    // two backslashes make one literal backslash and the third makes the comma literal, so the
    // value is \, and no new item starts. Removing the escapes first would leave a bare comma that
    // splits the value.
    const SectionCase cases[] = {
        {R"(POOL=2,User=peer.worker3\=odd\,name,Stale=0)",
         {{{"POOL", "2"}, {"__section__", "POOL"}, {"User", "peer.worker3=odd,name"}, {"Stale", "0"}}},
         {{"POOL", "2"}, {"USER", "peer.worker3=odd,name"}, {"STALE", "0"}}},
        {R"(A=x\|y|B=z)",
         {{{"A", "x|y"}, {"__section__", "A"}}, {{"B", "z"}, {"__section__", "B"}}},
         {{"A", "x|y"}, {"B", "z"}}},
        // An escaped backslash is one backslash and escapes nothing after it.
        {R"(A=dir\\,B=1)", {{{"A", R"(dir\)"}, {"__section__", "A"}, {"B", "1"}}}, {{"A", R"(dir\)"}, {"B", "1"}}},
        {R"(A=\\\,)", {{{"A", R"(\,)"}, {"__section__", "A"}}}, {{"A", R"(\,)"}}},
        // A backslash before any other character, or at the end, is itself.
        // The tab is written as an escape: clang-format 14 never settles on a line that holds
        // a tab inside a raw string.
        {"A=C:\tmp\\,B=x\\", {{{"A", "C:\tmp,B=x\\"}, {"__section__", "A"}}}, {{"A", "C:\tmp,B=x\\"}}},
        // Escapes in keys and record names; an escaped "|" at the end is not a separator.
        {R"(K\=1=v,\,Odd=w|\|)",
         {{{"K=1", "v"}, {"__section__", "K=1"}, {",Odd", "w"}}, {{"__section__", "|"}}},
         {{"K=1", "v"}, {",ODD", "w"}}},
    };
    for (const auto& c : cases) expect_sections_and_flat_map(c);
    // The later empty URL has replaced "a" within the section, so the accessor finds no value. It
    // does not fall back to the value that was overwritten.
    EXPECT_EQ(_field_value(_parse_delimited_sections("POOL=0,URL=a,URL=")[0], "URL"), std::nullopt);
}

TEST(StockSections, ManyItemsStayLinearAndKeepLaterValues) {
    std::string text = "BIG=1";
    // Sends 20000 items with 5000 different names, so each name comes four times. K7 is set by k =
    // 7, 5007, 10007 and 15007, and the last one must remain. No time is measured; a lookup that
    // scans all entries per item would show up as a slow run.
    for (int k = 0; k < 20000; ++k) text += ",K" + std::to_string(k % 5000) + "=" + std::to_string(k);
    const SectionList sections = _parse_delimited_sections(text);
    ASSERT_EQ(sections.size(), 1u);
    // That is BIG, the section name and the 5000 K names. The flat map has no entry for the
    // section name and so holds one fewer.
    EXPECT_EQ(sections[0].size(), 5002u);
    EXPECT_EQ(*sections[0].find("K7"), "15007");
    EXPECT_EQ(sections[0].entries()[2].first, "K0");
    EXPECT_EQ(_extract_delimited_fields(text).size(), 5001u);
}

// ---- Typed accessors --------------------------------------------------------------------------

TEST(StockFieldAccessors, ConvertValuesAndGiveAbsentForUnreadableOnes) {
    // Builds a map with the single field K, so that each row below tests the conversion of a value
    // and nothing else. Some rows look it up as "k" to cover the case rule as well.
    const auto one = [](std::string value) {
        FieldMap map;
        map.set("K", std::move(value));
        return map;
    };
    // The first number in the value is taken and rounded to the nearest integer, with halves going
    // to the even neighbour: 0.5 gives 0, 1.5 and 2.5 both give 2, 3.5 gives 4. Rounding halves
    // away from zero would give 1, 2, 3 and 4.
    const std::pair<std::string, std::optional<std::int64_t>> ints[] = {
        {"0.5", 0},   {"1.5", 2},    {"2.5", 2},          {"3.5", 4},
        {"-2.5", -2}, {"7 (x3)", 7}, {"-", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [value, expected] : ints) EXPECT_EQ(_field_int(one(value), "k"), expected) << value;

    // The number may stand anywhere in the value, so units and stray letters around it do no harm.
    // A value without digits is absent rather than 0.
    const std::pair<std::string, std::optional<double>> reals[] = {
        {"5.00 GH/s", 5.0},
        {"-", std::nullopt},
        {"Alive", std::nullopt},
        {"x-12.75y", -12.75},
    };
    for (const auto& [value, expected] : reals) EXPECT_EQ(_field_float(one(value), "K"), expected) << value;

    // Surrounding blanks and case are ignored, but the word must be one that is known. "2" is
    // absent, not true, so a number is not read the way C++ would convert it.
    const std::pair<std::string, std::optional<bool>> truths[] = {
        {" Alive ", true}, {"1", true},   {"YES", true}, {"y", true},      {"True", true},      {"DEAD", false},
        {"0", false},      {"no", false}, {"N", false},  {"false", false}, {"2", std::nullopt}, {"maybe", std::nullopt},
    };
    for (const auto& [value, expected] : truths) EXPECT_EQ(_field_bool(one(value), "K"), expected) << value;

    FieldMap twice;
    twice.set("Key", "");
    twice.set("KEY", "later");
    EXPECT_EQ(_field_value(twice, "key"), "later");  // an empty value does not count
    EXPECT_EQ(_field_value(twice, "other"), std::nullopt);
}

// ---- Search lookups ---------------------------------------------------------------------------

TEST(StockNumbers, ScanMatchesDecimalNumbersOnly) {
    // A number is an optional sign, digits, and a fraction if digits follow the point. Exponents
    // and thousands separators are not part of it, so "1e5" is 1 and 5, and "1,234" is 1 and 234.
    EXPECT_THAT(_numbers("1e5"), ElementsAre(1.0, 5.0));
    EXPECT_THAT(_numbers("1,234"), ElementsAre(1.0, 234.0));
    EXPECT_THAT(_numbers(".5"), ElementsAre(5.0));
    EXPECT_THAT(_numbers("5."), ElementsAre(5.0));
    // A hyphen directly before a digit is a sign even right after another number, so a range such
    // as "10-20" reads as 10 and -20. Callers that want the first number are not affected by it.
    EXPECT_THAT(_numbers("10-20"), ElementsAre(10.0, -20.0));
    EXPECT_THAT(_numbers("12.34.56"), ElementsAre(12.34, 56.0));
    // A sign must touch its digits. Of "--5" the second hyphen counts, while in "- 4" the blank in
    // between leaves a positive 4.
    EXPECT_THAT(_numbers("--5 +3 - 4"), ElementsAre(-5.0, 3.0, 4.0));
    EXPECT_THAT(_numbers("0.1 123456789012345678 2.000000000000000000001"),
                ElementsAre(0.1, 123456789012345678.0, 2.0));
    EXPECT_TRUE(_numbers("").empty());
    EXPECT_TRUE(_numbers("Alive - .").empty());
    // A run of digits too long for a finite double is no number; one too small reads as zero.
    EXPECT_THAT(_numbers(std::string(400, '9') + " 7"), ElementsAre(7.0));
    EXPECT_THAT(_numbers("0." + std::string(400, '0') + "1 -0." + std::string(400, '0') + "1"), ElementsAre(0.0, 0.0));
    // Negative zero compares equal to zero, so the list comparison cannot see the sign. This check
    // makes sure that a tiny negative number keeps it.
    EXPECT_TRUE(std::signbit(_numbers("-0." + std::string(400, '0') + "1").at(0)));
}

struct FieldTextCase {
    std::string text;
    std::string name;
    std::optional<std::string> expected;
};

TEST(StockFieldText, BracketFormBeforePairFormWithWordBoundary) {
    // The bracket form is searched in the whole text before the pair form, so "Temp=5,Temp[38]"
    // gives 38 although the pair comes first. An empty bracket counts as found and gives "", but
    // an empty pair is passed over: "Accepted=,Accepted=5" gives 5. A letter, digit or underscore
    // before the name blocks a match, and so does anything between the name and its bracket. A
    // pair's value ends at a blank, a comma or "|", a bracket's only at "]".
    const FieldTextCase cases[] = {
        {"MTemp[40] Temp[38]", "Temp", "38"},
        {"Temp=5,Temp[38]", "Temp", "38"},
        {"Difficulty Accepted=12.5", "Accepted", "12.5"},
        {"Fan1=30", "Fan", std::nullopt},
        {"Temp[]", "Temp", ""},
        {"Accepted=,Accepted=5", "Accepted", "5"},
        {"A \t= \n7 ,x", "A", "7"},
        {"A=1|2", "A", "1"},
        {"x|A=b=c d", "A", "b=c"},
        {"_Temp[1] 9Temp[2] Temp=3", "Temp", "3"},
        {"Temp[open Temp=3", "Temp", "3"},
        {"X[1] Temp[ a, b | c ]", "Temp", " a, b | c "},
        {"MHS 5s=2500000", "MHS 5s", "2500000"},
        {"a.b[1] axb[2]", "axb", "2"},
        {"a.b=1", "a.b", "1"},
        {"(x)[2]", "(x)", "2"},
        {"Temp\xC2\xA0=\xE3\x80\x80"
         "5\xC2\xA0"
         "C",
         "Temp", "5"},
        {"ÄTemp[4]", "Temp", "4"},  // only ASCII word characters block a name
        {"temp[4]", "Temp", std::nullopt},
        {"Temp", "Temp", std::nullopt},
        {"Temp=", "Temp", std::nullopt},
        {"[x]", "", "x"},
        {"", "Temp", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(_extract_field_text(c.text, c.name), c.expected) << c.text;
}

TEST(StockMessage, RunsToTheRecordsNextSeparatorOrFallsBackToTheTextStart) {
    // The fallback keeps the first 200 characters of the text, not bytes. The accented letter
    // takes two bytes, so 200 of them are the 400 bytes expected below; cutting at 200 bytes would
    // halve the result.
    const std::string long_text(300, 'a');
    std::string accented;
    for (int k = 0; k < 300; ++k) accented += "\xC3\xA9";
    // The message needs at least one character before its separator. "Msg= |" has a blank, which
    // is then trimmed to an empty message, whereas in "Msg=|Msg=b" the first one has nothing and
    // the search goes on to "b". If no message is found, as in "Msg=" or "xMsg=a", the start of
    // the text is returned untrimmed, which is why " short " keeps its blanks.
    const std::pair<std::string, std::string> cases[] = {
        {"Msg= |", ""},
        {"xMsg=a", "xMsg=a"},
        {"Msg=|Msg=b", "b"},
        {"STATUS=S,Msg= ok ,x=1|y", "ok"},
        {"Msg=,Msg=b", "b"},
        {R"(STATUS=E,Msg=denied\, twice,Description=cgminer|)", "denied, twice"},
        {R"(Msg=a\|b\=c|d)", "a|b=c"},
        {R"(Msg=ends in a backslash\\,x=1)", R"(ends in a backslash\)"},
        {R"(Msg=a \x b)", R"(a \x b)"},
        {"Msg=", "Msg="},
        {"_Msg=a,Msg=b", "b"},
        {long_text, long_text.substr(0, 200)},
        {accented, accented.substr(0, 400)},
        {" short ", " short "},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(_extract_message(text), expected) << text;
}

TEST(StockListGet, AbsentOutsideTheList) {
    const std::vector<std::int64_t> three{1, 2, 3};
    const std::vector<std::int64_t> one{7};
    // A null pointer stands for a list that is not there and is accepted, so callers can pass on
    // the result of a failed lookup. An index equal to the size is already outside.
    EXPECT_EQ(_list_get(nullptr, 0), std::nullopt);
    EXPECT_EQ(_list_get(&three, 3), std::nullopt);
    EXPECT_EQ(_list_get(&three, 2), 3);
    EXPECT_EQ(_list_get(&one, 0), 7);
}

// ---- Telemetry extraction ---------------------------------------------------------------------

TEST(StockExtraction, NumbersIntegersAndPercentages) {
    EXPECT_EQ(_extract_number("Freq[612.50 MHz]", "Freq"), 612.5);
    EXPECT_EQ(_extract_number("FanR[45%]", "FanR"), 45.0);
    EXPECT_EQ(_extract_number("Freq[n/a]", "Freq"), std::nullopt);
    // Names are tried in the order given, and one whose text holds no number is skipped. HW has
    // "n/a", so DHW is asked and gives 3.
    EXPECT_EQ(_extract_int("HW[n/a] DHW[3]", {"HW", "DHW"}), 3);
    EXPECT_EQ(_extract_int("X[2.5]", {"Y", "X"}), 2);
    EXPECT_EQ(_extract_int("X[1]", {}), std::nullopt);
    // A reading above 100 is discarded and the next name is tried, so FanR gives way to Fan. Its
    // 44.5 is then rounded half to even, giving 44; the variant below returns it unrounded.
    EXPECT_EQ(_extract_percent("FanR[120] Fan[44.5]", {"FanR", "Fan"}), 44);
    EXPECT_EQ(_extract_percent_number("FanR[120] Fan[44.5]", {"FanR", "Fan"}), 44.5);
    // The range is tested on the reading itself, before rounding.
    EXPECT_EQ(_extract_percent("F[100.4] G[100]", {"F", "G"}), 100);
    EXPECT_EQ(_extract_percent_number("F[100.4] G[99.5]", {"F", "G"}), 99.5);
    // Rounded first, -0.4 would become 0 and pass. Tested as it stands it is below the range, so
    // neither name gives a value.
    EXPECT_EQ(_extract_percent("F[100.6] G[-0.4]", {"F", "G"}), std::nullopt);
    EXPECT_EQ(_extract_percent("F[0]", {"F"}), 0);
}

TEST(StockExtraction, TemperaturesKeepOnlyPlausibleReadings) {
    // The readings -55 and 300 are dropped before anything is computed, leaving 80 and 82. Their
    // largest is 82 and their mean 81; with the outliers left in, the results would be 300 and
    // 101.75.
    EXPECT_EQ(_extract_temperature("T[80 -55 300 82]", {"T"}, "max"), 82.0);
    EXPECT_EQ(_extract_temperature("T[80 -55 300 82]", {"T"}, "avg"), 81.0);
    EXPECT_EQ(_extract_temperature("TAvg[60 61]", {"TAvg"}), 60.5);
    // None of A's readings is plausible, so B is used. The values -40 and 200 both still count,
    // giving (-40 + 200) / 2 = 80, while -41 and 250 do not.
    EXPECT_EQ(_extract_temperature("A[250 -41] B[-40 200]", {"A", "B"}, "avg"), 80.0);
    EXPECT_EQ(_extract_temperature("A[250] B[x]", {"A", "B"}, "max"), std::nullopt);
    EXPECT_EQ(_extract_temperature("A[1 2]", {"A"}, "MAX"), 1.5);  // only "max" picks the largest
}

TEST(StockExtraction, PowerTakesTheFirstPositiveSource) {
    // Zero and negative readings pass the turn to the next source, so a "Power[0]" does not hide a
    // real value further on. From PS it is the fifth value that counts: "PS[1 2 3 4]" gives
    // nothing, and "PS[0 1200 0 0 95 0]" gives 95 rather than 1200. "ATA2[133-90-3704-420-20]"
    // works because the first number ends at the hyphen.
    const std::pair<std::string, std::optional<double>> cases[] = {
        {"Power[0] PowerW[0] ATA1[0 0] PS[1 2 3 4 0]", std::nullopt},
        {"PS[1 2 3 4]", std::nullopt},
        {"PS[0 1200 0 0 95 0]", 95.0},
        {"Power[-5] PowerW[240.5]", 240.5},
        {"MPO[133] ATA2[200]", 133.0},
        {"ATA1[] ATA2[133-90-3704-420-20]", 133.0},
        {"ATA1[x 5] PS[1 2 3 4 7]", 5.0},
        {"Power[0] PS[1 2 3 4 1250]", 1250.0},
        {"PS[]", std::nullopt},
        {"WALLPOWER[3731]", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(_extract_power(text), expected) << text;
}

TEST(StockExtraction, HashratesConvertToTerahashes) {
    // An absent result becomes NaN, which equals nothing, so the check fails without reading an
    // empty optional. The same device is used for the rates further down.
    EXPECT_DOUBLE_EQ(_extract_hashrate("GHSspd[1234.5]").value_or(NAN), 1.2345);
    EXPECT_EQ(_extract_hashrate("THSspd[0] GHSspd[1234.5]"), 0.0);  // zero is a reading
    EXPECT_EQ(_extract_hashrate("MHS 15m=3000000"), 3.0);
    // The general lookup does not know the name "GHS 5s". Rates over a time window have to be
    // asked for with the window or with a list of names.
    EXPECT_EQ(_extract_hashrate("GHS 5s[1]"), std::nullopt);
    EXPECT_EQ(_extract_hashrate_window("MHS 5s=2500000", "5s"), 2.5);
    // "THS 1m" holds no number, so the same window is tried in the next unit: 1500 gigahashes are
    // 1.5 terahashes.
    EXPECT_EQ(_extract_hashrate_window("GHS 1m[1500] THS 1m=x", "1m"), 1.5);
    EXPECT_EQ(_extract_hashrate_fields("THS av[7] GHSavg[2000]", AVG_RATE_FIELDS), 7.0);
    EXPECT_EQ(_extract_hashrate_fields("MHS 5s[10]", LIVE_RATE_FIELDS), 1e-05);
    EXPECT_EQ(_hashrate_to_ths(2.0, "ths"), 2.0);
    EXPECT_EQ(_hashrate_to_ths(2.0, "ghs"), 0.002);
    EXPECT_EQ(_hashrate_to_ths(2.0, "mhs"), 2e-06);
    // An unknown unit has to throw, since a silent default would give a rate that is wrong by a
    // factor of a thousand or more.
    try {
        _hashrate_to_ths(1.0, "phs");
        FAIL() << "no error";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "unsupported hashrate unit: phs");
    }
}

TEST(StockExtraction, IndexedListsByNumberAfterThePrefix) {
    using Lists = std::map<std::int64_t, std::vector<std::int64_t>>;
    // The digits after the prefix are read as a number, so "007" is 7. When an index comes twice
    // the later list replaces the earlier one whole, which leaves {2} and not the rounded 45.5 and
    // 46.5.
    EXPECT_EQ(_extract_indexed_int_lists("PVT_T0[45.5 46.5] PVT_T007[1] PVT_T0[2]", "PVT_T"),
              (Lists{{0, {2}}, {7, {1}}}));
    EXPECT_EQ(_extract_indexed_int_lists("XPVT_T0[40] PVT_T[1] PVT_Tx1[2] PVT_T1 [3]", "PVT_T"), Lists{});
    EXPECT_EQ(_extract_indexed_int_lists("|PVT_T1[1],PVT_T2[2 -2.5]", "PVT_T"), (Lists{{1, {1}}, {2, {2, -2}}}));
    // The first bracket runs to the next "]", so its content is "MW2[5" with the numbers 2 and 5.
    // The search resumes after that "]", and the MW2 inside is therefore no list of its own.
    EXPECT_EQ(_extract_indexed_int_lists("MW1[MW2[5] MW3[6]", "MW"), (Lists{{1, {2, 5}}, {3, {6}}}));
    EXPECT_EQ(_extract_indexed_int_lists("a.b1[1] axb2[2]", "a.b"), (Lists{{1, {1}}}));
    // Values pass through a double before they become integers. At this size doubles are 16 apart,
    // and the nearest one to ...678 is ...680.
    EXPECT_EQ(_extract_indexed_int_lists("MW1[123456789012345678]", "MW"), (Lists{{1, {123456789012345680}}}));
}

struct ChipRow {
    std::int64_t index, miner, asic;
    std::optional<double> temperature, voltage;
    std::optional<std::int64_t> work;
};

// Reduces the records to the fields that the statistics lists can fill, so the expected rows stay
// short. The fields left out must be absent; checking that here means that no row can carry one
// unnoticed.
std::vector<ChipRow> rows_of(const std::vector<ChipTelemetry>& chips) {
    std::vector<ChipRow> rows;
    for (const auto& c : chips) {
        EXPECT_FALSE(c.set_frequency_mhz || c.current_frequency_mhz || c.pll_count);
        rows.push_back({c.index, c.miner_index, c.asic_index, c.temperature_c, c.voltage_mv, c.matching_work});
    }
    return rows;
}

bool operator==(const ChipRow& a, const ChipRow& b) {
    return a.index == b.index && a.miner == b.miner && a.asic == b.asic && a.temperature == b.temperature &&
           a.voltage == b.voltage && a.work == b.work;
}

// googletest finds this function through the namespace of the type and uses it in failure
// messages. An absent temperature or voltage prints as nan and absent work as -1.
void PrintTo(const ChipRow& r, std::ostream* os) {
    *os << "{" << r.index << "," << r.miner << "," << r.asic << "," << r.temperature.value_or(NAN) << ","
        << r.voltage.value_or(NAN) << "," << r.work.value_or(-1) << "}";
}

TEST(StockExtraction, ChipRowsFromTheStatisticsLists) {
    const auto none = std::nullopt;
    // The longest of the three lists sets the number of rows, here the four of MW0. A shorter list
    // leaves its field absent in the remaining rows. Chips are numbered from 1 within their miner
    // and also across the whole reply.
    EXPECT_THAT(rows_of(_extract_chip_telemetry("PVT_T0[45 46 47] PVT_V0[300 301] MW0[10 11 12 13]")),
                ElementsAre(ChipRow{1, 0, 1, 45.0, 300.0, 10}, ChipRow{2, 0, 2, 46.0, 301.0, 11},
                            ChipRow{3, 0, 3, 47.0, none, 12}, ChipRow{4, 0, 4, none, none, 13}));
    // Miners are ordered by number, not by text or by their place in the reply, so 2 comes before
    // 10. The running index follows that order.
    EXPECT_THAT(rows_of(_extract_chip_telemetry("PVT_T10[50 51] PVT_T2[40]")),
                ElementsAre(ChipRow{1, 2, 1, 40.0, none, none}, ChipRow{2, 10, 1, 50.0, none, none},
                            ChipRow{3, 10, 2, 51.0, none, none}));
    // Readings of -200 and below are treated as missing, and -199 is kept. The row itself stays,
    // because leaving it out would shift each later chip to a wrong position.
    EXPECT_THAT(rows_of(_extract_chip_telemetry("PVT_T0[-273 45 -200 -199]")),
                ElementsAre(ChipRow{1, 0, 1, none, none, none}, ChipRow{2, 0, 2, 45.0, none, none},
                            ChipRow{3, 0, 3, none, none, none}, ChipRow{4, 0, 4, -199.0, none, none}));
    EXPECT_THAT(rows_of(_extract_chip_telemetry("PVT_T0[] PVT_T1[50]")),
                ElementsAre(ChipRow{1, 1, 1, 50.0, none, none}));
    // Chip temperatures are rounded half to even, so 45.5 and 46.5 both become 46. The 300 stays:
    // the plausibility limits of _extract_temperature do not apply to single chips.
    EXPECT_THAT(rows_of(_extract_chip_telemetry("PVT_T0[45.5 46.5] PVT_T1[300]")),
                ElementsAre(ChipRow{1, 0, 1, 46.0, none, none}, ChipRow{2, 0, 2, 46.0, none, none},
                            ChipRow{3, 1, 1, 300.0, none, none}));
    EXPECT_THAT(rows_of(_extract_chip_telemetry("PVT_T1[40 41 42] MW1[100 200]")),
                ElementsAre(ChipRow{1, 1, 1, 40.0, none, 100}, ChipRow{2, 1, 2, 41.0, none, 200},
                            ChipRow{3, 1, 3, 42.0, none, none}));
    EXPECT_TRUE(_extract_chip_telemetry("TAvg[50] PVT_X0[1]").empty());
}

// ---- parse_stats ------------------------------------------------------------------------------

TEST(StockParseStats, RecordedNano3sReply) {
    const std::string reply = test::read_text(test::data_path("nano3s-stats.json"));
    const MinerStats stats = parse_stats(reply);
    EXPECT_EQ(stats.chip_temp_avg, 90.0);
    EXPECT_EQ(stats.chip_temp_max, 96.0);
    EXPECT_EQ(stats.exhaust_temperature, 58.0);
    EXPECT_EQ(stats.fan_percent, 36);
    EXPECT_EQ(stats.fan_rpm, 1720);
    EXPECT_DOUBLE_EQ(stats.hashrate_ths.value_or(NAN), 6.42303);
    // With a speed field in the reply, the live rate and the main rate come from the same reading,
    // so they must be exactly equal and not just close.
    EXPECT_EQ(stats.hashrate_live_ths, stats.hashrate_ths);
    EXPECT_DOUBLE_EQ(stats.hashrate_average_ths.value_or(NAN), 6.37255);
    EXPECT_EQ(stats.hash_error_percent, 2.13);
    EXPECT_EQ(stats.frequency_mhz, 450.95);
    // The profiles are kept as the text between the brackets. They are not split into numbers, so
    // spacing is preserved as sent.
    EXPECT_EQ(stats.frequency_profile, "420 438 459 480");
    EXPECT_EQ(stats.pll_profile, "365 341 755 363");
    EXPECT_EQ(stats.work_mode, 2);
    EXPECT_EQ(stats.work_level, 0);
    EXPECT_EQ(stats.speaker_volume, std::nullopt);
    EXPECT_EQ(stats.hardware_errors, 0);
    EXPECT_EQ(stats.device_hardware_errors, 4);
    EXPECT_EQ(stats.power_watts, 133.0);
    EXPECT_EQ(stats.elapsed_seconds, 15954);  // the bracket value, not the numeric JSON member
    EXPECT_EQ(stats.hashrate_5s_ths, std::nullopt);
    EXPECT_EQ(stats.accepted_shares, std::nullopt);
    // The record keeps the reply as it came in, not the trimmed and flattened text that the fields
    // were read from.
    EXPECT_EQ(stats.raw_response, reply);

    ASSERT_EQ(stats.chip_telemetry.size(), 12u);
    const double temps[] = {86, 92, 93, 89, 94, 90, 85, 83, 94, 96, 92, 85};
    const double volts[] = {297, 291, 296, 289, 291, 295, 296, 292, 285, 286, 290, 295};
    const std::int64_t work[] = {468, 540, 480, 488, 506, 465, 502, 485, 477, 450, 532, 488};
    for (std::size_t k = 0; k < 12; ++k) {
        const ChipTelemetry& chip = stats.chip_telemetry[k];
        // The row number k counts from 0, while index and chip number count from 1. The reply
        // describes a single miner, so the miner index is 0 throughout.
        EXPECT_EQ(rows_of({chip})[0], (ChipRow{static_cast<std::int64_t>(k) + 1, 0, static_cast<std::int64_t>(k) + 1,
                                               temps[k], volts[k], work[k]}));
    }
    // These are positions counted from 1 in the arrays above: 96 is tenth in temps, 83 is eighth,
    // and 450 is tenth in work.
    EXPECT_EQ(stats.hottest_chip()->index, 10);
    EXPECT_EQ(stats.coolest_chip()->index, 8);
    EXPECT_EQ(stats.lowest_work_chip()->index, 10);
}

TEST(StockParseStats, Recorded480ChipReplyOfTheLargerModel) {
    const std::string reply = test::read_text(test::data_path("stats-15series.json"));
    const MinerStats stats = parse_stats(reply);
    EXPECT_EQ(stats.chip_temp_avg, 70.0);
    EXPECT_EQ(stats.chip_temp_max, 78.0);
    EXPECT_EQ(stats.exhaust_temperature, 31.0);  // "Temp"
    EXPECT_EQ(stats.fan_percent, 49);
    EXPECT_EQ(stats.fan_rpm, 4275);
    EXPECT_DOUBLE_EQ(stats.hashrate_ths.value_or(NAN), 199.24107);
    EXPECT_EQ(stats.hashrate_live_ths, stats.hashrate_ths);
    EXPECT_DOUBLE_EQ(stats.hashrate_average_ths.value_or(NAN), 184.007);
    EXPECT_EQ(stats.hash_error_percent, 1.299);
    EXPECT_EQ(stats.frequency_mhz, 345.94);
    EXPECT_EQ(stats.frequency_profile, "300 318 339 360");
    EXPECT_EQ(stats.pll_profile, "3346 2549 4722 13703");
    EXPECT_EQ(stats.power_watts, 3515.0);  // MPO, ahead of the fifth PS value
    EXPECT_EQ(stats.work_mode, 1);
    EXPECT_EQ(stats.work_level, std::nullopt);
    EXPECT_EQ(stats.elapsed_seconds, 975);
    EXPECT_EQ(stats.hardware_errors, 0);
    EXPECT_EQ(stats.device_hardware_errors, 0);

    ASSERT_EQ(stats.chip_telemetry.size(), 480u);
    for (std::size_t k = 0; k < 480; ++k) {
        const ChipTelemetry& chip = stats.chip_telemetry[k];
        EXPECT_EQ(chip.index, static_cast<std::int64_t>(k) + 1);
        // The reply covers three miners of 160 chips each. Row k = 160 is therefore the first chip
        // of miner 1, with running index 161.
        EXPECT_EQ(chip.miner_index, static_cast<std::int64_t>(k / 160));
        EXPECT_EQ(chip.asic_index, static_cast<std::int64_t>(k % 160) + 1);
        EXPECT_TRUE(chip.temperature_c && chip.voltage_mv && chip.matching_work) << k;
    }
    EXPECT_EQ(stats.chip_telemetry[0].temperature_c, 66.0);
    EXPECT_EQ(stats.chip_telemetry[160].temperature_c, 65.0);
    EXPECT_EQ(stats.chip_telemetry[479].temperature_c, 68.0);
}

TEST(StockParseStats, JoinedSummaryVersionStatsReply) {
    // Uses the class's static function, where the other tests call the free one, so both ways in
    // are covered.
    const MinerStats stats =
        VuzizoStatsParser::parse_stats(test::read_text(test::data_path("nano3s-summary-version-stats.json")));
    // The stats part carries the readings; the summary's numeric members are not fields.
    EXPECT_EQ(stats.chip_temp_avg, 89.0);
    EXPECT_EQ(stats.chip_temp_max, 95.0);
    EXPECT_EQ(stats.exhaust_temperature, 58.0);
    EXPECT_EQ(stats.fan_percent, 37);
    EXPECT_DOUBLE_EQ(stats.hashrate_ths.value_or(NAN), 6.41828);
    EXPECT_DOUBLE_EQ(stats.hashrate_average_ths.value_or(NAN), 5.41221);
    EXPECT_EQ(stats.power_watts, 133.0);
    EXPECT_EQ(stats.elapsed_seconds, 407);
    EXPECT_EQ(stats.chip_telemetry.size(), 12u);
}

struct StatsCase {
    std::string reply;
    double avg, max;
};

TEST(StockParseStats, ChipTemperatureKeysAndFallbacks) {
    // If only one of the two temperatures can be read, it serves for both, so "TMax[70]" gives 70
    // and 70. The MT lists are used when the plain names give nothing plausible: the mean of 50,
    // 52 and 54 is 52, and the largest of 60, 71 and 65 is 71. "TAvg[250]" is implausible and so
    // falls through to MTavg.
    const StatsCase cases[] = {
        {"TMax[70]", 70, 70},
        {"TAvg[55]", 55, 55},
        {"MTavg[50 52 54] MTmax[60 71 65]", 52, 71},
        {"TAvg[-55 45] TMax[50]", 45, 50},
        {"TAvg[250] MTavg[40] TMax[50]", 40, 50},
        {"TAvg=40,x TAvg[45] TMax[50]", 45, 50},
        {"T Avg=41|T Max=42", 41, 42},
        {"{\"MM ID0\":\"TAvg[45] TMax[60]\"}", 45, 60},
    };
    for (const auto& c : cases) {
        const MinerStats stats = parse_stats(c.reply);
        EXPECT_EQ(stats.chip_temp_avg, c.avg) << c.reply;
        EXPECT_EQ(stats.chip_temp_max, c.max) << c.reply;
    }
    // Each of these leaves both temperatures unread, which makes the whole reply malformed. The
    // JSON one flattens to "TAvg 45 TMax 60", where neither name is followed by a bracket or "=".
    // The last one has a letter too many, before one name and after the other.
    for (std::string reply :
         {"", "TAvg[250] TMax[-100]", "STATUS=S,Msg=no stats", "{\"TAvg\":45,\"TMax\":60}", "XTAvg[50] TMaxx[50]"}) {
        try {
            parse_stats(reply);
            ADD_FAILURE() << "no error for " << reply;
        } catch (const VuzizoMalformedResponse& error) {
            EXPECT_STREQ(error.what(), "missing chip temperatures in API response");
        }
    }
}

TEST(StockParseStats, SmallRepliesFillEachReading) {
    const MinerStats a = parse_stats(
        "TAvg[50] XOTemp[70] DHW[3] FanR[50%] Fan1[900] GHSspd[12345.6] SF0[] Volume[80]"
        " WORKMODE[1] WORKLEVEL[2.5] Elapsed[60] DH[0.5%] Freq[400] PLL0[1 2]\0"_s);
    EXPECT_EQ(a.exhaust_temperature, std::nullopt);  // "Temp" inside "OTemp"
    EXPECT_EQ(a.hardware_errors, std::nullopt);      // "HW" inside "DHW"
    EXPECT_EQ(a.device_hardware_errors, 3);
    EXPECT_EQ(a.fan_percent, 50);
    EXPECT_EQ(a.fan_rpm, 900);
    EXPECT_DOUBLE_EQ(a.hashrate_ths.value_or(NAN), 12.3456);
    EXPECT_EQ(a.hashrate_live_ths, a.hashrate_ths);
    EXPECT_EQ(a.hashrate_average_ths, std::nullopt);
    // An empty bracket gives an empty profile, which is different from an absent one. The second
    // reply below has no SF0 at all and so leaves the field without a value.
    EXPECT_EQ(a.frequency_profile, "");
    EXPECT_EQ(a.pll_profile, "1 2");
    EXPECT_EQ(a.speaker_volume, 80);
    EXPECT_EQ(a.work_mode, 1);
    EXPECT_EQ(a.work_level, 2);
    EXPECT_EQ(a.elapsed_seconds, 60);
    EXPECT_EQ(a.hash_error_percent, 0.5);
    EXPECT_EQ(a.frequency_mhz, 400.0);
    EXPECT_EQ(a.power_watts, std::nullopt);
    EXPECT_EQ(a.raw_response,
              "TAvg[50] XOTemp[70] DHW[3] FanR[50%] Fan1[900] GHSspd[12345.6] SF0[] Volume[80]"
              " WORKMODE[1] WORKLEVEL[2.5] Elapsed[60] DH[0.5%] Freq[400] PLL0[1 2]\0"_s);

    // Almost all fields here use the pair form. FanR is out of range, so Fan Speed is taken and
    // 62.5 rounds to 62. With no average rate in the reply, the main rate falls back to the live
    // one: 5000000 megahashes are 5 terahashes.
    const MinerStats b = parse_stats("TMax=60,FanR[150],Fan Speed=62.5,MHS 5s=5000000,Power[0],PS[1 2 3 4 1250],HW=7");
    EXPECT_EQ(b.fan_percent, 62);
    EXPECT_EQ(b.hashrate_ths, 5.0);
    EXPECT_EQ(b.hashrate_live_ths, 5.0);
    EXPECT_EQ(b.hashrate_average_ths, std::nullopt);
    EXPECT_EQ(b.power_watts, 1250.0);
    EXPECT_EQ(b.hardware_errors, 7);
    EXPECT_EQ(b.frequency_profile, std::nullopt);
    EXPECT_TRUE(b.chip_telemetry.empty());

    // With both kinds of rate present, the main rate follows the average and not the 5 second
    // value. THSavg is found before MHS av, and Exhaust is taken ahead of Temp.
    const MinerStats c = parse_stats("TAvg[50] THS 5s[0.5] THSavg[4] MHS av[9] Exhaust=41 Temp[30]");
    EXPECT_EQ(c.hashrate_live_ths, 0.5);
    EXPECT_EQ(c.hashrate_ths, 4.0);
    EXPECT_EQ(c.hashrate_average_ths, 4.0);
    EXPECT_EQ(c.exhaust_temperature, 41.0);
}

TEST(StockParseStats, EveryCutOfTheRecordedReplyParsesOrFailsCleanly) {
    const std::string reply = test::read_text(test::data_path("nano3s-stats.json"));
    std::size_t parsed = 0;
    // A cut JSON document is no longer valid JSON, so it is kept as plain text and its fields are
    // found by searching that. The bound includes the full length, so the complete reply is tried
    // as well.
    for (std::size_t n = 0; n <= reply.size(); ++n) {
        const std::string cut = reply.substr(0, n);
        try {
            const MinerStats stats = parse_stats(cut);
            ++parsed;
            EXPECT_EQ(stats.raw_response, cut);
            EXPECT_LE(stats.chip_telemetry.size(), 12u);
        } catch (const VuzizoMalformedResponse&) {
            // A refusal is accepted only while the cut has not reached the average temperature.
            // From there on a failure would mean that readings already received were thrown away.
            EXPECT_EQ(cut.find("TAvg["), std::string::npos) << n;
        }
    }
    // Without this a parser that refused each cut early enough could pass, since the loop accepts
    // some refusals.
    EXPECT_GT(parsed, reply.size() / 2);
}

// ---- parse_chip_stats -------------------------------------------------------------------------

TEST(StockParseChipStats, RowsFromTheChipStatisticsPayload) {
    // Entries are separated by ";" and start with the miner number, counted from 1, and the chip
    // number. "x:1" and "2::" lack one of the two, and the entry with a line break does not match
    // either, so three of the six remain. The index counts accepted entries, which is why the last
    // one is 3. Names are matched whole and in either case, so "mw=3.5" counts and rounds to 4,
    // while "xV=9" and "5V=8" give no voltage.
    const auto chips = parse_chip_stats(
        "STATUS=S,Msg=CHIPSTATS[1:3:T=65 V=330 SF=500 CF=498 PC=4 MW=1234; 0:0:T=60 ;x:1:T=1;2::T=5;"
        "3:1:T=5\nV=1; 2:1:t=70.5 mw=3.5 T=71 xV=9 5V=8 SF=-2.5 junk]|\0"_s);
    ASSERT_EQ(chips.size(), 3u);
    EXPECT_EQ(chips[0].index, 1);
    EXPECT_EQ(chips[0].miner_index, 0);
    EXPECT_EQ(chips[0].asic_index, 3);
    EXPECT_EQ(chips[0].temperature_c, 65.0);
    EXPECT_EQ(chips[0].voltage_mv, 330.0);
    EXPECT_EQ(chips[0].set_frequency_mhz, 500);
    EXPECT_EQ(chips[0].current_frequency_mhz, 498);
    EXPECT_EQ(chips[0].pll_count, 4);
    EXPECT_EQ(chips[0].matching_work, 1234);
    EXPECT_EQ(chips[1].index, 2);
    EXPECT_EQ(chips[1].miner_index, 0);  // miner 0 does not go below 0
    EXPECT_EQ(chips[1].asic_index, 0);
    EXPECT_EQ(chips[1].temperature_c, 60.0);
    EXPECT_EQ(chips[1].voltage_mv, std::nullopt);
    EXPECT_EQ(chips[2].index, 3);
    EXPECT_EQ(chips[2].miner_index, 1);
    EXPECT_EQ(chips[2].asic_index, 1);
    EXPECT_EQ(chips[2].temperature_c, 71.0);  // the later pair of the same name counts
    EXPECT_EQ(chips[2].voltage_mv, std::nullopt);
    EXPECT_EQ(chips[2].matching_work, 4);
    EXPECT_EQ(chips[2].set_frequency_mhz, -2);

    // The message is a string inside a JSON document. Flattening leaves its text intact, so the
    // payload can be found in it.
    const auto json = parse_chip_stats("{\"STATUS\":[{\"Msg\":\"CHIPSTATS[1:1:T=50]\"}]}");
    ASSERT_EQ(json.size(), 1u);
    EXPECT_EQ(json[0].temperature_c, 50.0);
}

TEST(StockParseChipStats, MissingOrEmptyPayload) {
    // A payload counts as missing if the marker is not there in upper case or its bracket never
    // closes. It counts as empty if the bracket closes but no entry in it can be read. The last
    // row shows that the first payload decides: a good one after it is not looked at.
    const std::pair<std::string, std::string> cases[] = {
        {"", "missing CHIPSTATS payload"},
        {"STATUS=S,Msg=ok", "missing CHIPSTATS payload"},
        {"CHIPSTATS[1:1:T=5", "missing CHIPSTATS payload"},
        {"chipstats[1:1:T=5]", "missing CHIPSTATS payload"},
        {"CHIPSTATS[]", "empty CHIPSTATS payload"},
        {"CHIPSTATS[garbage;;1:x:T=1; :1:2]", "empty CHIPSTATS payload"},
        {"CHIPSTATS[]CHIPSTATS[1:1:T=5]", "empty CHIPSTATS payload"},
    };
    for (const auto& [reply, message] : cases) {
        try {
            parse_chip_stats(reply);
            ADD_FAILURE() << "no error for " << reply;
        } catch (const VuzizoMalformedResponse& error) {
            EXPECT_EQ(error.what(), message) << reply;
        }
    }
    // The entry "1:1:" has no readings at all, and still makes a row whose values are absent.
    EXPECT_EQ(parse_chip_stats("XCHIPSTATS[1:1:]").size(), 1u);  // no word boundary needed
}

// ---- Record queries on parsed telemetry ---------------------------------------------------------

TEST(StockStatsQueries, ChipRankingAndDisplayedRate) {
    // TAvg is above TMax here and above each chip's reading, and the query returns the highest of
    // them. The chips read 0, 55, 55, 40, 40 and nothing, so chip 2 wins the tie for hottest and
    // chip 4 the one for coolest, with 0.0 passed over. For work, zero does count: chips 2 and 4
    // both have 0, and the earlier one is returned.
    MinerStats stats = parse_stats("TAvg[61.5] TMax[58] PVT_T0[0 55 55 40 40 -300] MW0[9 0 7 0]");
    EXPECT_EQ(stats.hottest_chip_temperature(), 61.5);
    EXPECT_EQ(stats.hottest_chip()->index, 2);  // 0.0 ranks last, ties go to the earlier chip
    EXPECT_EQ(stats.coolest_chip()->index, 4);
    EXPECT_EQ(stats.lowest_work_chip()->index, 2);

    // A reading of 0.0 is still used when there is nothing better. The second chip's -300 is no
    // reading, so it cannot be the coolest, but its work of 5 is the only one and makes it the
    // lowest.
    MinerStats zero = parse_stats("TAvg[50] PVT_T0[0] PVT_T1[-300] MW1[5]");
    EXPECT_EQ(zero.hottest_chip()->index, 1);
    EXPECT_EQ(zero.coolest_chip()->index, 1);
    EXPECT_EQ(zero.lowest_work_chip()->index, 2);

    MinerStats none = parse_stats("TAvg[50] PVT_T0[-300] MW0[]");
    EXPECT_FALSE(none.hottest_chip() || none.coolest_chip() || none.lowest_work_chip());

    // The order is live, 5 seconds, then the main rate, and a zero passes the turn on. That
    // differs from extraction, where zero is a valid reading. Fields are changed one at a time, so
    // each step shows the next source taking over.
    stats.hashrate_live_ths = 0.0;
    stats.hashrate_5s_ths = 12.3;
    stats.hashrate_ths = 11.9;
    EXPECT_EQ(stats.display_hashrate_ths(), 12.3);
    stats.hashrate_5s_ths = 0.0;
    EXPECT_EQ(stats.display_hashrate_ths(), 11.9);
    stats.hashrate_ths.reset();
    EXPECT_EQ(stats.display_hashrate_ths(), std::nullopt);
    stats.hashrate_live_ths = 1.5;
    EXPECT_EQ(stats.display_hashrate_ths(), 1.5);
}

// ---- Reading JSON replies from their words --------------------------------------------------

// A JSON reply's fields are read from the words of its document; these replies hold fields
// that run from one word of the text form into the next (a name with a blank, an "=" or a
// bracket between words, a number inside a bracket), which must read as in the whole text.
struct AcrossWordsCase {
    const char* name;
    std::string reply;
    std::optional<double> chip_temp_avg;  // absent: the reply is refused
};

TEST(StockStatsJson, FieldsRunningAcrossWordsReadAsInTheWholeTextForm) {
    // The comment in each row name says how the field is spread over the words. For example,
    // ["TAvg[", 5.7e1, 58, "]"] joins to "TAvg[ 57.0 58 ]" and averages to 57.5, and {"x": "TAvg
    // =", "55": null} joins to "x=TAvg = 55". A reader that looks at one word at a time would miss
    // both.
    const AcrossWordsCase cases[] = {
        {"name split by the join", R"(["T", "Avg[50]"])", 50.0},
        {"equals sign in the next word", R"(["TAvg", "=51"])", 51.0},
        {"blank and equals sign in the next word", R"(["TAvg", " = 52"])", 52.0},
        {"value in the next word", R"(["TAvg=", "53"])", 53.0},
        {"value is the next word, a number", R"(["TAvg=", 54])", 54.0},
        {"string member ending in equals", R"({"x": "TAvg =", "55": null})", 55.0},
        {"number inside a bracket", R"(["TAvg[", 56, "]"])", 56.0},
        {"real inside a bracket", R"(["TAvg[", 5.7e1, 58, "]"])", 57.5},
        {"member name opens a bracket", R"({"TAvg[": 59, "x": "]"})", 59.0},
        {"string member of that name", R"({"STATS": [{"TAvg": "60"}]})", 60.0},
        {"number member of that name is no field", R"({"STATS": [{"TAvg": 61}]})", std::nullopt},
        {"bracket within a string", R"({"MM ID0": "TMax[70] TAvg[62]"})", 62.0},
        {"repeated member takes the last value", R"({"a": "TAvg[1]", "a": "TAvg[63]"})", 63.0},
        {"escaped text", R"({"MM ID0": "TAvg\u005b64]"})", 64.0},
        {"document with blanks and NULs around it", " {\"m\": \"TAvg[65]\"}\n\0"_s, 65.0},
    };
    for (const AcrossWordsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An outcome holds either the record or the error, so replies that are refused can be
        // compared with the reference as well as those that parse.
        const auto outcome = reference::outcome_of([&] { return parse_stats(c.reply); });
        EXPECT_TRUE(
            reference::same_outcome(outcome, reference::outcome_of([&] { return reference::parse_stats(c.reply); })));
        if (c.chip_temp_avg) {
            // Stops the test before the next line reads a record that is not there, and shows the
            // parser's error instead.
            ASSERT_TRUE(outcome.record.has_value()) << outcome.error;
            EXPECT_EQ(outcome.record->chip_temp_avg, *c.chip_temp_avg);
        } else {
            EXPECT_FALSE(outcome.record.has_value());
        }
    }
    // A name whose second part is a number word: "Fan 1 =1500".
    const std::string fan = R"(["TAvg[50]", "Fan", 1, "=1500"])";
    const auto outcome = reference::outcome_of([&] { return parse_stats(fan); });
    ASSERT_TRUE(outcome.record.has_value()) << outcome.error;
    EXPECT_EQ(outcome.record->fan_rpm, 1500);
    EXPECT_TRUE(reference::same_outcome(outcome, reference::outcome_of([&] { return reference::parse_stats(fan); })));
}

TEST(StockStatsJson, RecordedRepliesReadAsInTheWholeTextForm) {
    for (const char* name : {"nano3s-stats.json", "stats-15series.json", "nano3s-summary-version-stats.json"}) {
        SCOPED_TRACE(name);
        const std::string reply = test::read_text(test::data_path(name));
        const auto outcome = reference::outcome_of([&] { return parse_stats(reply); });
        // Agreement alone is not enough here: if both parsers refused the reply with the same
        // error, the comparison below would still hold.
        EXPECT_TRUE(outcome.record.has_value()) << outcome.error;
        EXPECT_TRUE(
            reference::same_outcome(outcome, reference::outcome_of([&] { return reference::parse_stats(reply); })));
    }
}

// ---- Seed corpus of the fuzz target -----------------------------------------------------------

TEST(StockParserCorpus, EverySeedParsesOrFailsWithTheMinerError) {
    const std::filesystem::path corpus =
        std::filesystem::path(QUILLMONT_TEST_DATA_DIR) / ".." / ".." / "fuzz" / "corpus" / "stock_parser";
    // Iterating over a directory that does not exist throws, so the test stops here and names the
    // path instead.
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
    std::size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        ++seeds;
        const std::string reply = test::read_text(entry.path());
        SCOPED_TRACE(entry.path().filename().string());
        const std::string text = _coerce_to_text(reply);
        // Text can grow, because one invalid byte becomes the three bytes of U+FFFD. The factor
        // and the constant leave some room above that while still catching runaway output.
        EXPECT_LE(text.size(), reply.size() * 4 + 16);
        // The results of these three calls are not looked at. They have to return for whatever a
        // seed contains, and an exception from one of them fails the test.
        _parse_delimited_sections(text);
        _extract_delimited_fields(text);
        _extract_message(text);
        EXPECT_TRUE(reference::same_outcome(reference::outcome_of([&] { return parse_stats(reply); }),
                                            reference::outcome_of([&] { return reference::parse_stats(reply); })));
        try {
            const MinerStats stats = parse_stats(reply);
            EXPECT_EQ(stats.raw_response, reply);
            // parse_stats must give the same values as the single extractors run on the whole text
            // form. Anyone who changes how it finds its fields has to keep these in step.
            EXPECT_EQ(stats.chip_telemetry, _extract_chip_telemetry(text));
            EXPECT_EQ(stats.power_watts, _extract_power(text));
            EXPECT_EQ(stats.fan_percent, _extract_percent(text, {"FanR", "Fan", "FanPercent", "Fan Speed"}));
        } catch (const VuzizoMalformedResponse&) {
        }
        // Refusing the payload is fine, but only with the miner error type. Any other exception
        // leaves the block and fails the test.
        try {
            parse_chip_stats(reply);
        } catch (const VuzizoMalformedResponse&) {
        }
    }
    // Keeps the loop from passing without having tested much, for example when the directory
    // exists but is nearly empty.
    EXPECT_GE(seeds, 10u);
}

}  // namespace
}  // namespace quillmont::stock_parser
