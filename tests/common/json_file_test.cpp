#include "common/json_file.hpp"

#include <algorithm>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/counting_file_system.hpp"
#include "support/faulty_file_system.hpp"
#include "support/test_paths.hpp"

namespace quillmont {
namespace {

TEST(JsonText, RealsUseTheShortestDigitsThatReadBack) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {80.0, "80.0"},
        {0.1, "0.1"},
        {1e-05, "1e-05"},
        {1e16, "1e+16"},
        {88.1299362701861, "88.1299362701861"},  // the library's own writer adds a digit here
        {-0.0, "-0.0"},
        {123456789012345.6, "123456789012345.6"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_compact(Json(c.value)), c.text);
        EXPECT_EQ(std::stod(json_compact(Json(c.value))), c.value);
    }
    EXPECT_EQ(json_compact(Json(std::numeric_limits<double>::quiet_NaN())), "null");
}

TEST(JsonText, LayoutOfFilesAndCompactForm) {
    Json value = Json::object();
    value["b"] = 1;
    value["a"] = Json::array({1.5, "x\n\"y\"", nullptr, true});
    value["empty_list"] = Json::array();
    value["empty_map"] = Json::object();
    value["nested"] = {{"k", "\xC3\xA9"}};
    EXPECT_EQ(json_text(value),
              "{\n  \"b\": 1,\n  \"a\": [\n    1.5,\n    \"x\\n\\\"y\\\"\",\n    null,\n    true\n  ],\n"
              "  \"empty_list\": [],\n  \"empty_map\": {},\n  \"nested\": {\n    \"k\": \"\xC3\xA9\"\n  }\n}\n");
    EXPECT_EQ(json_text(value, {2, true, false}).find("\\u00e9") != std::string::npos, true);
    EXPECT_EQ(json_compact(value),
              "{\"b\":1,\"a\":[1.5,\"x\\n\\\"y\\\"\",null,true],\"empty_list\":[],\"empty_map\":{},"
              "\"nested\":{\"k\":\"\xC3\xA9\"}}");
    // The same layout as the library's own writer for everything but reals.
    Json plain = value;
    plain["a"][0] = 2;
    EXPECT_EQ(json_text(plain), plain.dump(2) + "\n");
}

TEST(JsonText, WritesTextsIntegersAndLiteralsAsTheLibraryDoes) {
    // Everything but reals is written as nlohmann writes it, plain texts included, in both
    // layouts and with or without escaping beyond ASCII.
    const Json value = {
        {"plain", "Nano 3S"},
        {"quote \" and \\ backslash", "tab\tline\nfeed\r\x01\x1f\x7f"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9"},
        {"", ""},
        {"integers",
         {0, -1, 42, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
          std::numeric_limits<std::uint64_t>::max()}},
        {"literals", {true, false, nullptr}},
        {"nested", {{"empty object", Json::object()}, {"empty list", Json::array()}}},
    };
    for (const bool ensure_ascii : {false, true}) {
        SCOPED_TRACE(ensure_ascii ? "ASCII only" : "UTF-8");
        EXPECT_EQ(json_text(value, {.indent = 2, .ensure_ascii = ensure_ascii, .trailing_newline = false}),
                  value.dump(2, ' ', ensure_ascii));
    }
    EXPECT_EQ(json_compact(value), value.dump());
}

TEST(JsonText, InvalidUtf8IsReplacedNotThrown) {
    EXPECT_EQ(json_compact(Json("a\xFF"
                                "b")),
              "\"a\xEF\xBF\xBD"
              "b\"");
}

// Writes a tree through the writer's calls, member by member.
void write_events(JsonTextWriter& out, const Json& value) {
    if (value.is_object()) {
        out.begin_object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            out.key(it.key());
            write_events(out, it.value());
        }
        out.end_object();
    } else if (value.is_array()) {
        out.begin_array();
        for (const auto& item : value) write_events(out, item);
        out.end_array();
    } else if (value.is_number_float()) {
        out.value(value.get<double>());
    } else if (value.is_number_integer() && !value.is_number_unsigned()) {
        out.value(value.get<std::int64_t>());
    } else if (value.is_string()) {
        out.value(value.get_ref<const std::string&>());
    } else if (value.is_boolean()) {
        out.value(value.get<bool>());
    } else if (value.is_null()) {
        out.value(nullptr);
    } else {
        out.compact_value(json_compact(value));  // an unsigned integer beyond the signed range
    }
}

TEST(JsonTextWriter, WritesWhatJsonTextWritesForTheSameValues) {
    const Json values[] = {
        Json::object(),
        Json::array(),
        42,
        "plain",
        {{"b", 1}, {"a", Json::array({1.5, 1e-05, 1e16, -0.0, 0.1, 5.0})}},
        {{"quote \" and \\ backslash {[:,]}", "tab\tline\nfeed\r\x01\x1f\x7f \\\" \\"},
         {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "bad \xff utf-8"},
         {"", ""}},
        {{"integers",
          {0, -1, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
           std::numeric_limits<std::uint64_t>::max()}},
         {"literals", {true, false, nullptr, std::numeric_limits<double>::quiet_NaN()}},
         {"nested", {{"empty object", Json::object()}, {"empty list", Json::array()}, {"deep", {{{{"x", {1}}}}}}}}},
        Json::array({Json::array({Json::array()}), Json::object(), "]", "}", ",", ":"}),
    };
    for (const Json& value : values) {
        SCOPED_TRACE(json_compact(value));
        for (const std::size_t piece_size : {std::size_t{1}, std::size_t{7}, std::size_t{32 * 1024}}) {
            SCOPED_TRACE(piece_size);
            std::string by_calls;
            JsonTextWriter calls([&](std::string_view piece) { by_calls.append(piece); }, piece_size);
            write_events(calls, value);
            calls.finish();
            EXPECT_EQ(by_calls, json_text(value));

            // A compact text laid out where it stands: as a list element and a member value,
            // two levels deep.
            const Json wrapped = {{"list", Json::array({value, value})}, {"member", value}};
            std::string by_compact;
            std::size_t pieces = 0;
            JsonTextWriter compact(
                [&](std::string_view piece) {
                    by_compact.append(piece);
                    ++pieces;
                },
                piece_size);
            compact.begin_object();
            compact.key("list");
            compact.begin_array();
            compact.compact_value(json_compact(value));
            compact.compact_value(json_compact(value));
            compact.end_array();
            compact.key("member");
            compact.compact_value(json_compact(value));
            compact.end_object();
            compact.finish();
            EXPECT_EQ(by_compact, json_text(wrapped));
            if (by_compact.size() > 2 * piece_size) {
                EXPECT_GT(pieces, 1u) << "the text was kept whole";
            }
        }
    }
}

// Member names given as single bytes are laid out as the names themselves, inside nested
// records too; a name inside a string is text, not a name.
TEST(JsonTextWriter, CompactTextWithNamedBytesIsLaidOutAsTheNamesStand) {
    constexpr std::string_view NAMES[] = {R"("from_fan":)", R"("nested":)"};
    const Json value = {{"from_fan", 76}, {"nested", {{"from_fan", Json::array({1, "\"from_fan\":"})}}}, {"x", ""}};
    std::string packed = json_compact(value);
    for (const auto& [name, byte] : {std::pair{NAMES[0], '\x01'}, std::pair{NAMES[1], '\x02'}}) {
        for (std::size_t at = packed.find(name); at != std::string::npos; at = packed.find(name, at + 1)) {
            if (packed[at - 1] == '\\') continue;  // inside the string
            packed.replace(at, name.size(), 1, byte);
        }
    }
    ASSERT_EQ(std::count(packed.begin(), packed.end(), '\x01'), 2);
    std::string text;
    JsonTextWriter out([&](std::string_view piece) { text.append(piece); }, 7);
    out.begin_array();
    out.compact_value(packed, NAMES);
    out.end_array();
    out.finish();
    EXPECT_EQ(text, json_text(Json::array({value})));
}

TEST(JsonFile, StreamedWriteThatFailsMidwayKeepsTheOldFile) {
    test::TempDir dir;
    const auto path = dir / "state.json";
    write_json_file(path, Json{{"v", 1}});
    EXPECT_THROW(write_file_atomic_streamed(path,
                                            [](const TextSink& sink) {
                                                sink(std::string(100000, 'x'));
                                                throw std::runtime_error("the producer failed");
                                            }),
                 std::runtime_error);
    EXPECT_EQ(test::read_text(path), "{\n  \"v\": 1\n}\n");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1u) << "a temporary file was left";
    write_file_atomic_streamed(path, [](const TextSink& sink) {
        sink("{\"v\":");
        sink("2}\n");
    });
    EXPECT_EQ(test::read_text(path), "{\"v\":2}\n");
}

TEST(JsonFile, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
    test::TempDir dir;
    const auto path = dir / "state.json";
    write_json_file(path, Json{{"v", 1}});
    write_json_file(path, Json{{"v", 2}}, {}, std::filesystem::perms(0600));
    EXPECT_EQ(test::read_text(path), "{\n  \"v\": 2\n}\n");
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all, std::filesystem::perms(0600));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1u);
}

TEST(JsonFile, FailedWriteKeepsTheOldFile) {
    test::TempDir dir;
    const auto path = dir / "state.json";
    write_json_file(path, Json{{"v", 1}});
    // A folder where the temporary file's folder should be: the parent is a regular file.
    EXPECT_THROW(write_json_file(dir / "state.json" / "inner.json", Json{{"v", 2}}), std::filesystem::filesystem_error);
    EXPECT_EQ(test::read_text(path), "{\n  \"v\": 1\n}\n");
}

TEST(JsonFile, WriteRefusedByTheDiskKeepsTheOldFileAndLeavesNoTemporary) {
    using Fault = test::FaultyFileSystem::Fault;
    const struct {
        const char* name;
        Fault fault;
        std::errc error;
    } cases[] = {
        {"read-only folder", Fault::read_only, std::errc::read_only_file_system},
        {"full disk", Fault::disk_full, std::errc::no_space_on_device},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto path = dir / "state.json";
        write_json_file(path, Json{{"v", std::string(5000, 'a')}});
        const std::string before = test::read_text(path);
        const test::FaultyFileSystem faulty(c.fault);
        try {
            write_json_file(path, Json{{"v", std::string(6000, 'b')}}, {}, std::nullopt, false, faulty);
            ADD_FAILURE() << "the write went through";
        } catch (const std::filesystem::filesystem_error& error) {
            EXPECT_EQ(error.code(), std::make_error_code(c.error));
        }
        EXPECT_GT(faulty.refusals(), 0);
        EXPECT_EQ(test::read_text(path), before);
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
        EXPECT_EQ(files, 1u) << "a temporary file was left";
        // A folder to be made is refused as well.
        EXPECT_THROW(write_json_file(dir / "new" / "state.json", Json::object(), {}, std::nullopt, true, faulty),
                     std::filesystem::filesystem_error);
        EXPECT_FALSE(std::filesystem::exists(dir / "new"));
    }
}

TEST(JsonFile, FolderIsSyncedUnlessSkippedAndSweptOncePerProcess) {
    test::TempDir dir;
    const test::CountingFileSystem counting;
    const struct {
        const char* name;
        FolderSync sync;
        int syncs_per_write;
    } cases[] = {
        {"settings.json", FolderSync::after_rename, 1},
        {"learning.json", FolderSync::skip, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = counting.syncs(dir.path());
        for (int v = 0; v < 3; ++v)
            write_json_file(dir / c.name, Json{{"v", v}}, {}, std::nullopt, false, counting, c.sync);
        EXPECT_EQ(test::read_text(dir / c.name), "{\n  \"v\": 2\n}\n");
        EXPECT_EQ(counting.syncs(dir.path()) - before, 3 * c.syncs_per_write);
    }
    // Six writes of two files into one folder: one pass over it for dead writers' temporaries.
    EXPECT_EQ(counting.passes(dir.path()), 1);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 2u) << "a temporary file was left";
}

TEST(JsonFile, ParseCapsNestingAndRejectsGarbage) {
    EXPECT_TRUE(parse_json("{\"a\":[1,2]}"));
    EXPECT_FALSE(parse_json("{\"a\":"));
    EXPECT_FALSE(parse_json(std::string(300, '[') + std::string(300, ']')));
    EXPECT_TRUE(parse_json(std::string(100, '[') + std::string(100, ']')));
    using namespace std::string_view_literals;
    EXPECT_FALSE(parse_json("{\"a\":1}\0garbage"sv));
    EXPECT_FALSE(parse_json("{\"a\":\"x\0y\"}"sv));
}

}  // namespace
}  // namespace quillmont
