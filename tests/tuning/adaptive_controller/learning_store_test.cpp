/*
 * Checks how LearningStore turns its JSON file into a LearningState when it is constructed and how
 * save() writes that state back. The load tests feed it damaged, odd, unreadable and missing files
 * and then look at the state, the files left in the folder and the captured warnings. The save
 * tests use a manual clock, so the time stamp in the text can be predicted, and swap in special
 * file systems to count calls or make writes fail. A last group compares the text streamed by the
 * state's writer with the text of its JSON tree, which have to be identical.
 */
#include "tuning/adaptive_controller/learning_store.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "common/json_file.hpp"
#include "foundation/logger.hpp"
#include "support/counting_file_system.hpp"
#include "support/faulty_file_system.hpp"
#include "support/killed_writer.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/special_files.hpp"
#include "support/test_paths.hpp"

namespace quillmont {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

// Sorted because directory_iterator gives entries in no fixed order. Comparing the whole list also
// proves that nothing else, such as a temporary or a backup, is left in the folder.
std::vector<std::string> folder_names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Keeps the map's own iteration order, so a comparison with a vector checks the order of the
// entries as well as which keys exist.
template <class Map>
std::vector<typename Map::Entry::first_type> keys_of(const Map& map) {
    std::vector<typename Map::Entry::first_type> keys;
    for (const auto& [key, value] : map) keys.push_back(key);
    return keys;
}

// The ways a load in the table can end. MovedAside means default state, the file renamed to a
// backup and one warning. LeftInPlace means default state with the file untouched and nothing
// logged, which is what valid JSON gets when its top level is not an object. Loaded means the file
// stays and the row's own check looks at the state.
enum class Outcome { MovedAside, LeftInPlace, Loaded };

struct LoadCase {
    const char* name;
    std::string content;
    Outcome outcome;
    // May stay null for rows that do not load. A row marked Loaded has to supply it, because the
    // test calls it without looking and an empty std::function throws std::bad_function_call.
    std::function<void(const LearningState&)> check = nullptr;
};

// The smallest valid fan profile. Rows splice it in with +, so the piece before it has to be a
// std::string: two character pointers cannot be added.
const char* kFan40 = R"({"fan_percent": 40})";

// One value of a wrong kind discards the whole file; there is no partial load. The plain top-level
// numbers are lenient: version 1.9 is cut towards zero to 1, -1.9 to -1, the text " -3 " gives -3
// and true gives 1, while "1.5", null and 1e300 are refused. Members inside profiles and the
// optional best values are strict: samples 1.5, stable_tmax "80" and benchmark_best_temperature
// "78" each move the file aside.
std::vector<LoadCase> load_cases() {
    // The rows with a NUL add '\0' as a separate char, because a NUL inside a plain literal would
    // end the text when it is converted to std::string. The 300 nested brackets test a depth
    // limit: the text is well formed, yet the file is still moved aside.
    return {
        {"empty file", "", Outcome::MovedAside},
        {"only an opening brace", "{", Outcome::MovedAside},
        {"truncated object", R"({"version": 1, "profiles": {)", Outcome::MovedAside},
        {"bad utf8 in a text", "{\"updated_at\": \"\xff\"}", Outcome::MovedAside},
        {"top-level list", "[1, 2]", Outcome::LeftInPlace},
        {"top-level text", "\"learning\"", Outcome::LeftInPlace},
        {"top-level null", "null", Outcome::LeftInPlace},
        {"empty object", "{}", Outcome::Loaded, [](const LearningState& s) { EXPECT_EQ(s, LearningState{}); }},
        {"version 3 kept", R"({"version": 3})", Outcome::Loaded,
         [](const LearningState& s) { EXPECT_EQ(s.version, 3); }},
        {"version real cut", R"({"version": 1.9})", Outcome::Loaded,
         [](const LearningState& s) { EXPECT_EQ(s.version, 1); }},
        {"version negative real cut", R"({"version": -1.9})", Outcome::Loaded,
         [](const LearningState& s) { EXPECT_EQ(s.version, -1); }},
        {"version text", R"({"version": " -3 "})", Outcome::Loaded,
         [](const LearningState& s) { EXPECT_EQ(s.version, -3); }},
        {"version true", R"({"version": true})", Outcome::Loaded,
         [](const LearningState& s) { EXPECT_EQ(s.version, 1); }},
        {"version null", R"({"version": null})", Outcome::MovedAside},
        {"version other text", R"({"version": "1.5"})", Outcome::MovedAside},
        {"version list", R"({"version": [1]})", Outcome::MovedAside},
        {"version beyond range", R"({"version": 1e300})", Outcome::MovedAside},
        {"integer keys and skipped names",
         std::string(R"({"profiles": {"45": )") + kFan40 + R"(, "-5": )" + kFan40 + R"(, "abc": )" + kFan40 +
             R"(, "": )" + kFan40 + R"(, "4a": )" + kFan40 + R"(, "-": )" + kFan40 + "}}",
         Outcome::Loaded,
         [](const LearningState& s) {
             // File order is kept, not numeric order, so 45 stands before -5. The names "abc", "",
             // "4a" and "-" are skipped without harming the rest, unlike "--5" and 99999999999 in
             // the next rows, which cost the whole file.
             EXPECT_EQ(keys_of(s.profiles), (std::vector<int>{45, -5}));
         }},
        {"double minus key", std::string(R"({"profiles": {"--5": )") + kFan40 + "}}", Outcome::MovedAside},
        {"key beyond the integer range", std::string(R"({"temp_benchmarks": {"99999999999": {"temp_bucket": 1}}})"),
         Outcome::MovedAside},
        {"repeated key keeps the first place",
         R"({"profiles": {"5": {"fan_percent": 1}, "7": {"fan_percent": 7}, "05": {"fan_percent": 2}}})",
         Outcome::Loaded,
         [](const LearningState& s) {
             // "05" and "5" are both the integer 5, so the third entry is a repeat. It does not
             // add a key or move 5 behind 7.
             EXPECT_EQ(keys_of(s.profiles), (std::vector<int>{5, 7}));
             // The repeat still replaces the value: fan_percent is 2 from "05", not 1 from "5".
             EXPECT_EQ(s.profiles.find(5)->fan_percent, 2);
         }},
        {"leading zeros", R"({"temp_benchmarks": {"007": {"temp_bucket": 70}}})", Outcome::Loaded,
         [](const LearningState& s) { EXPECT_EQ(keys_of(s.temp_benchmarks), (std::vector<int>{7})); }},
        {"only the required field", std::string(R"({"profiles": {"40": )") + kFan40 + "}}", Outcome::Loaded,
         [](const LearningState& s) {
             // Comparing with a default profile that differs in one field shows that every member
             // missing from the file keeps its default.
             FanProfile expected;
             expected.fan_percent = 40;
             EXPECT_EQ(*s.profiles.find(40), expected);
         }},
        {"profile with an extra member", R"({"profiles": {"40": {"fan_percent": 40, "colour": 1}}})",
         Outcome::MovedAside},
        {"profile without its required field", R"({"profiles": {"40": {"samples": 3}}})", Outcome::MovedAside},
        {"profile that is not an object", R"({"profiles": {"40": 40}})", Outcome::MovedAside},
        {"real in an integer field", R"({"profiles": {"40": {"fan_percent": 40, "samples": 1.5}}})",
         Outcome::MovedAside},
        {"text in a real field", R"({"profiles": {"40": {"fan_percent": 40, "stable_tmax": "80"}}})",
         Outcome::MovedAside},
        {"null in a required field", R"({"frequency_temp_benchmarks": {"432@80.0": {"base_mhz": 432,
             "target_temperature": null, "status": "accepted", "reason": "passed"}}})",
         Outcome::MovedAside},
        {"autotune profile under its own name",
         R"({"frequency_temp_benchmarks": {"any name": {"base_mhz": 432, "target_temperature": 80,
             "status": "accepted", "reason": "passed", "profile_verified": true}}})",
         Outcome::Loaded,
         [](const LearningState& s) {
             // Keys of this map are free texts, so a name that does not look like a clock and a
             // temperature is accepted as it stands.
             ASSERT_EQ(keys_of(s.frequency_temp_benchmarks), (std::vector<std::string>{"any name"}));
             const auto& p = *s.frequency_temp_benchmarks.find("any name");
             // key() is worked out from base_mhz 432 and target_temperature 80. The load does not
             // use it to rename the entry, so the name in the map and key() may differ.
             EXPECT_EQ(p.key(), "432@80.0");
             EXPECT_TRUE(p.profile_verified);
             // The file has no samples member here, and its absence reads as zero rather than as
             // an error.
             EXPECT_EQ(p.samples, 0);
         }},
        {"profiles null", R"({"profiles": null})", Outcome::MovedAside},
        {"profiles list", R"({"profiles": []})", Outcome::MovedAside},
        {"autotune profiles list", R"({"frequency_temp_benchmarks": []})", Outcome::MovedAside},
        {"transitions null", R"({"transitions": null})", Outcome::MovedAside},
        {"transitions number", R"({"transitions": 5})", Outcome::MovedAside},
        {"transitions boolean", R"({"transitions": false})", Outcome::MovedAside},
        {"transitions object", R"({"transitions": {}})", Outcome::MovedAside},
        {"transitions of every kind kept as read",
         R"({"transitions": [{"b": 1, "a": [1.5, {}, [], "x\"y"], "a": 2}, 7, "t", null, [[]], {}]})", Outcome::Loaded,
         [](const LearningState& s) {
             // Six elements of unlike kinds all count, including null and the empty object. The
             // list does not demand any shape of its entries.
             ASSERT_EQ(s.transitions.size(), 6u);
             // A repeated member keeps its first place and takes the later value, as in a tree.
             EXPECT_EQ(s.transitions.compact_text(0), R"({"b":1,"a":2})");
             // Indexing gives the element as a parsed value, while compact_text gives its text
             // without spaces. Both views are checked, so the two ways of reading an entry have to
             // agree.
             EXPECT_EQ(s.transitions[1], 7);
             EXPECT_EQ(s.transitions[2], "t");
             EXPECT_EQ(s.transitions[3], nullptr);
             EXPECT_EQ(s.transitions.compact_text(4), "[[]]");
             EXPECT_EQ(s.transitions.back(), Json::object());
         }},
        {"transition member names inside texts and other names kept as read",
         R"({"transitions": [{"from_fan": 40, "to_fan\"": "\"from_fan\":", "a\"to_temp": 1, "completed_at": ":"},
             {"to_fan": {"to_fan": ["\"to_tmax\":", "from_tmax"]}}]})",
         Outcome::Loaded,
         [](const LearningState& s) {
             // The entries hold texts such as "from_fan": and names such as to_fan" that look like
             // the usual transition members once quotes and colons are involved. Code that
             // searches the text for member names must not mistake them for members.
             ASSERT_EQ(s.transitions.size(), 2u);
             EXPECT_EQ(s.transitions.compact_text(0),
                       R"({"from_fan":40,"to_fan\"":"\"from_fan\":","a\"to_temp":1,"completed_at":":"})");
             // Reading through the parsed view finds the name with its quote unescaped, and the
             // value is the text "from_fan": with its own quotes.
             EXPECT_EQ(s.transitions[0]["to_fan\""], "\"from_fan\":");
             EXPECT_EQ(s.transitions[1], Json::parse(R"({"to_fan": {"to_fan": ["\"to_tmax\":", "from_tmax"]}})"));
         }},
        {"transitions twice: the later list counts", R"({"transitions": [1, 2], "version": 2, "transitions": [3]})",
         Outcome::Loaded,
         [](const LearningState& s) {
             // The second list replaces the first instead of being added to it: [1, 2] followed by
             // [3] leaves one element. The later value also decides when it is bad, so a list
             // followed by null moves the file aside.
             ASSERT_EQ(s.transitions.size(), 1u);
             EXPECT_EQ(s.transitions.front(), 3);
         }},
        {"transitions listed then null", R"({"transitions": [1], "transitions": null})", Outcome::MovedAside},
        {"a transition nested too deep", R"({"transitions": [)" + std::string(300, '[') + std::string(300, ']') + "]}",
         Outcome::MovedAside},
        {"a NUL after the object", std::string(R"({"version": 2})") + '\0' + "{", Outcome::MovedAside},
        {"a NUL inside a transition", std::string(R"({"transitions": ["a)") + '\0' + R"("]})", Outcome::MovedAside},
        {"room trend null", R"({"room_trend_c_per_minute": null})", Outcome::MovedAside},
        {"room trend text", R"({"room_trend_c_per_minute": " 0.25 "})", Outcome::Loaded,
         [](const LearningState& s) { EXPECT_DOUBLE_EQ(s.room_trend_c_per_minute, 0.25); }},
        {"inertia true", R"({"thermal_inertia_minutes": true})", Outcome::Loaded,
         [](const LearningState& s) { EXPECT_DOUBLE_EQ(s.thermal_inertia_minutes, 1.0); }},
        {"inertia not a number", R"({"thermal_inertia_minutes": "nan"})", Outcome::MovedAside},
        {"best temperature text", R"({"benchmark_best_temperature": "78"})", Outcome::MovedAside},
        {"best clock real", R"({"best_frequency_base_mhz": 432.5})", Outcome::MovedAside},
        {"best values stored", R"({"benchmark_best_temperature": 78, "best_autotune_key": "432@80.0",
             "best_frequency_base_mhz": 432, "room_temperature": null})",
         Outcome::Loaded,
         [](const LearningState& s) {
             // The file holds the integer 78, which an optional real accepts as 78.0. The reverse
             // is refused: best_frequency_base_mhz given as 432.5 moves the file aside.
             EXPECT_EQ(s.benchmark_best_temperature, 78.0);
             EXPECT_EQ(s.best_autotune_key, "432@80.0");
             EXPECT_EQ(s.best_frequency_base_mhz, 432);
             // Null is a proper value for an optional member and means "not known". For a plain
             // number such as room_trend_c_per_minute the same null makes the file unusable.
             EXPECT_EQ(s.room_temperature, std::nullopt);
         }},
        {"updated_at not a text", R"({"updated_at": 5})", Outcome::MovedAside},
        {"unknown member ignored", R"({"colour": "blue", "version": 2})", Outcome::Loaded,
         [](const LearningState& s) { EXPECT_EQ(s.version, 2); }},
    };
}

// googletest builds a new fixture for each test, so every test starts in its own empty folder.
class LearningFileLoad : public ::testing::Test {
protected:
    // Has to be declared before the two paths: members are initialised in declaration order, and
    // both paths are built from it.
    TempDir dir;
    fs::path path = dir / "learning.json";
    fs::path invalid = dir / "learning.invalid.json";
};

TEST_F(LearningFileLoad, EachFixtureFollowsTheReadRules) {
    // The cases share one folder, so each pass writes its files first and clears up at the end. A
    // failed ASSERT_EQ leaves the whole test, and the cases after it are then not run; the trace
    // names the case that failed.
    for (const auto& c : load_cases()) {
        SCOPED_TRACE(c.name);
        write_text(path, c.content);
        // A backup already occupies the plain name, which forces the store to pick a numbered one.
        // Rewriting it each pass also lets the other outcomes prove that they leave an existing
        // backup alone.
        write_text(invalid, "older damaged file");
        // Has to exist before the store, since the file is read and the warning is given inside
        // the constructor.
        test::ScopedLogCapture log;
        const LearningStore store(path);
        const fs::path backup = dir / "learning.invalid.1.json";
        switch (c.outcome) {
            case Outcome::MovedAside: {
                // The earlier backup stays; this one takes the next number, and the owner hears
                // where it went.
                EXPECT_EQ(store.state, LearningState{});
                EXPECT_FALSE(fs::exists(path));
                EXPECT_EQ(read_text(invalid), "older damaged file");
                EXPECT_EQ(read_text(backup), c.content);
                const std::vector<LogRecord> records = log.records();
                ASSERT_EQ(records.size(), 1u);
                EXPECT_EQ(records[0].level, LogLevel::Warning);
                EXPECT_EQ(records[0].category, "warning");
                // The start and the end are fixed, but the reason between the brackets varies from
                // case to case, so it is not compared here.
                EXPECT_TRUE(records[0].message.starts_with("learning file " + path.string() + " could not be used ("))
                    << records[0].message;
                EXPECT_TRUE(
                    records[0].message.ends_with("); it was moved to " + backup.string() + " and learning starts over"))
                    << records[0].message;
                // Frees the name for the next case, which expects its backup under number 1 again
                // and must not find this one's content there.
                fs::remove(backup);
                break;
            }
            // Nothing is logged in this case, so the silence is checked as well as the content of
            // both files.
            case Outcome::LeftInPlace:
                EXPECT_EQ(store.state, LearningState{});
                EXPECT_EQ(read_text(path), c.content);
                EXPECT_EQ(read_text(invalid), "older damaged file");
                EXPECT_TRUE(log.records().empty());
                break;
            case Outcome::Loaded:
                EXPECT_EQ(read_text(path), c.content);
                EXPECT_EQ(read_text(invalid), "older damaged file");
                EXPECT_TRUE(log.records().empty());
                c.check(store.state);
                break;
        }
        // The file is already gone after a move. fs::remove then returns false and does not throw,
        // so one call serves all outcomes.
        fs::remove(path);
    }
}

TEST_F(LearningFileLoad, WhatIsNoLearningFileIsNeitherReadNorMovedAndASaveReplacesIt) {
    // The size limit goes to the helpers as well as to the checks, so that what is built and what
    // is later compared use the same bound.
    for (const test::SpecialFile& special : test::special_files(MAX_LEARNING_FILE_BYTES)) {
        SCOPED_TRACE(special.name);
        // A folder of its own for each kind, so what one kind leaves behind cannot affect the
        // next.
        TempDir root;
        const fs::path file = root / "learning-rig.json";
        test::make_special_file(special, file, MAX_LEARNING_FILE_BYTES);
        test::ScopedLogCapture log;
        LearningStore store(file);
        EXPECT_EQ(store.state, LearningState{});
        const auto records = log.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, LogLevel::Warning);
        EXPECT_NE(records[0].message.find(file.string()), std::string::npos) << records[0].message;
        // The warning has to name both the path and the reason that belongs to this kind, so a
        // general message would not pass.
        EXPECT_NE(records[0].message.find(special.reason), std::string::npos) << records[0].message;
        EXPECT_TRUE(test::special_file_untouched(special, file, MAX_LEARNING_FILE_BYTES));
        // Unlike a damaged file, such an entry gets no backup: with its content never read, there
        // is nothing to set aside.
        EXPECT_FALSE(fs::exists(root / "learning-rig.invalid.json"));
        store.state.room_temperature = 24.5;
        // A save ends in a rename onto the path. A file cannot be renamed over a folder, so that
        // kind throws, while the others are replaced and the new value can be read back.
        if (special.kind == test::SpecialFile::Kind::folder) {
            EXPECT_THROW(store.save(), fs::filesystem_error);
        } else {
            store.save();
            EXPECT_EQ(LearningStore(file).state.room_temperature, 24.5);
        }
    }
}

TEST_F(LearningFileLoad, ACutFileIsSaidWithItsReasonAndItsBackup) {
    const std::string whole = R"({"version": 1, "profiles": {"40": {"fan_percent": 40, "samples": 3}}})";
    // The whole text has 69 characters, so the first 34 remain. They end right after "40": and
    // leave two objects open, which makes the text invalid JSON rather than a shorter valid
    // object.
    const std::string cut = whole.substr(0, whole.size() / 2);
    write_text(path, cut);
    test::ScopedLogCapture log;
    const LearningStore store(path);
    EXPECT_EQ(store.state, LearningState{});
    // No older backup exists here, so the plain name without a number is used.
    EXPECT_EQ(read_text(invalid), cut);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"WARNING warning learning file " + path.string() +
                                                     " could not be used (not valid JSON); it was moved to " +
                                                     invalid.string() + " and learning starts over"}));
}

// A file the store cannot read for a reason of the system's, not of its content, may hold
// everything learned: it is neither moved nor written over, and the next store reads it.
TEST_F(LearningFileLoad, AFileThatCannotBeReadIsNeitherMovedNorWrittenOverAndIsReadAgainNextTime) {
    test::make_unreadable_file(path);
    test::ScopedLogCapture log;
    {
        // The scope ends this store before the file is mended, so the second store below stands
        // for the next start of the program.
        LearningStore store(path);
        EXPECT_EQ(store.state, LearningState{});
        EXPECT_EQ(log.lines(),
                  (std::vector<std::string>{"WARNING warning learning file " + path.string() + " could not be read (" +
                                            test::UNREADABLE_FILE_REASON +
                                            "); learning starts empty and is not saved, and the file is read again "
                                            "at the next start"}));
        store.state.room_temperature = 24.5;
        store.mark_changed();
        // Even with a change marked, the store reports that nothing was saved. Writing now would
        // replace learning that may still be intact with a nearly empty state.
        EXPECT_FALSE(store.save_changes());
        // A direct save() does not get round this: it returns without throwing and writes nothing,
        // which the two checks after it confirm.
        store.save();
        EXPECT_TRUE(test::unreadable_file_untouched(path));
        EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"learning.json"}));
    }
    test::mend_unreadable_file(path, R"({"room_temperature": 21.0})");
    EXPECT_EQ(LearningStore(path).state.room_temperature, 21.0);
    // The capture spans both stores. The count stays at one, so neither the refused saves nor the
    // later good load added a message.
    EXPECT_EQ(log.records().size(), 1u);
}

TEST_F(LearningFileLoad, MissingFileGivesDefaultsAndCreatesNothing) {
    // A missing file is a normal first start, not a failure: the constructor neither throws nor
    // writes, and the state is made of the defaults checked below.
    const LearningStore store(path);
    const LearningState& s = store.state;
    EXPECT_EQ(s.version, 1);
    EXPECT_TRUE(s.profiles.empty() && s.temp_benchmarks.empty() && s.frequency_temp_benchmarks.empty());
    EXPECT_TRUE(s.transitions.empty());
    EXPECT_DOUBLE_EQ(s.thermal_inertia_minutes, 2.0);
    EXPECT_DOUBLE_EQ(s.room_trend_c_per_minute, 0.0);
    EXPECT_EQ(s.updated_at, "");
    EXPECT_TRUE(folder_names(dir.path()).empty());
}

TEST_F(LearningFileLoad, PathWithoutExtensionMovesAsideBesideIt) {
    // ".invalid" goes in front of the extension. A name without an extension gets ".invalid.json"
    // added instead, so the second path still ends as a JSON file.
    EXPECT_EQ(invalid_learning_path(dir / "learning-miner-1.json"), dir / "learning-miner-1.invalid.json");
    EXPECT_EQ(invalid_learning_path(dir / "learning"), dir / "learning.invalid.json");
}

TEST_F(LearningFileLoad, LongTransitionListKeepsItsNewest500InOrder) {
    Json list = Json::array();
    // Each entry carries its position, so the numbers at both ends show which part of the list
    // survived.
    for (int i = 0; i < 700; ++i) list.push_back(Json{{"n", i}});
    write_text(path, json_text(Json{{"transitions", list}}));
    LearningStore store(path);
    ASSERT_EQ(store.state.transitions.size(), 500u);
    // Of 700 entries the oldest 200, numbered 0 to 199, are dropped, so the list runs from 200 to
    // 699.
    EXPECT_EQ(store.state.transitions.front(), (Json{{"n", 200}}));
    EXPECT_EQ(store.state.transitions.back(), (Json{{"n", 699}}));
    store.save();
    const Json saved = *parse_json(read_text(path));
    EXPECT_EQ(saved["transitions"].size(), 500u);
    EXPECT_EQ(saved["transitions"][0], (Json{{"n", 200}}));
}

class LearningFileSave : public ::testing::Test {
protected:
    TempDir dir;
    // Set to half a second past 05:06:07 UTC on 4 March 2025. The saved stamp has whole seconds,
    // so the fraction has to be cut off and not rounded up to 08.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(from_epoch_seconds(1741064767.5));
};

TEST_F(LearningFileSave, WritesTheFixedLayout) {
    LearningStore store(dir / "learning.json", clock);
    FanProfile fan;
    fan.fan_percent = 40;
    fan.samples = 3;
    fan.stable_temperature = 78.0;
    store.state.profiles.insert_or_assign(40, fan);
    store.state.transitions.push_back(Json{{"from_fan", 30}, {"to_fan", 40}});
    store.state.room_trend_c_per_minute = 0.25;
    store.save();
    // The layout is compared to the byte: two spaces of indent, members in a fixed order, empty
    // containers on one line, unset optionals written as null, whole reals with ".0" and a newline
    // at the end. The profile's key is written as the text "40", and updated_at comes from the
    // clock although the test never sets it.
    const char* expected = R"({
  "version": 1,
  "profiles": {
    "40": {
      "fan_percent": 40,
      "samples": 3,
      "stable_temperature": 78.0,
      "stable_tmax": null,
      "hashrate_ths": null,
      "room_temperature": null,
      "heating_rate": null,
      "cooling_rate": null,
      "effectiveness": null,
      "updated_at": ""
    }
  },
  "temp_benchmarks": {},
  "frequency_temp_benchmarks": {},
  "transitions": [
    {
      "from_fan": 30,
      "to_fan": 40
    }
  ],
  "benchmark_best_temperature": null,
  "benchmark_best_hashrate_ths": null,
  "best_autotune_key": null,
  "best_frequency_base_mhz": null,
  "best_frequency_temperature": null,
  "best_frequency_hashrate_ths": null,
  "room_temperature": null,
  "room_trend_c_per_minute": 0.25,
  "thermal_inertia_minutes": 2.0,
  "updated_at": "2025-03-04T05:06:07Z"
}
)";
    EXPECT_EQ(read_text(dir / "learning.json"), expected);
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"learning.json"}));
}

TEST_F(LearningFileSave, RoundTripPutsMembersInFieldOrderAndDropsUnknownMembers) {
    const fs::path path = dir / "learning.json";
    write_text(path, R"({"colour": "blue", "version": 3, "temp_benchmarks": {"72": {"updated_at": "x",
        "avg_tmax": 80.5, "temp_bucket": 72, "duration_seconds": 30}},
        "frequency_temp_benchmarks": {"432@80.0": {"reason": "passed", "status": "accepted",
        "target_temperature": 80.0, "base_mhz": 432, "frequency_profile": "432 436"}}})");
    LearningStore first(path, clock);
    first.save();
    const Json saved = *parse_json(read_text(path));
    EXPECT_FALSE(saved.contains("colour"));
    EXPECT_EQ(saved["version"], 3);
    std::vector<std::string> bucket_members;
    // Json keeps members in the order they were added, so this loop sees the order in the file.
    // The input had updated_at first and temp_bucket third.
    for (const auto& item : saved["temp_benchmarks"]["72"].items()) bucket_members.push_back(item.key());
    EXPECT_EQ(bucket_members.front(), "temp_bucket");
    EXPECT_EQ(bucket_members.back(), "updated_at");
    // The input gave four members; the save writes all thirteen fields, with the missing ones at
    // their defaults.
    EXPECT_EQ(bucket_members.size(), 13u);
    // The input had the integer 30. It went through a real field, so it comes back as 30.0.
    EXPECT_EQ(saved["temp_benchmarks"]["72"]["duration_seconds"].dump(), "30.0");
    const LearningStore second(path, clock);
    // The states match, updated_at included, because save() puts the stamp into the store's own
    // state and not just into the text.
    EXPECT_EQ(second.state, first.state);
}

TEST_F(LearningFileSave, SavesOnEveryPollWithoutFolderSyncsOrRepeatedSweeps) {
    // Saved once per poll: the data is flushed before the rename, but the folder is neither
    // synced after it nor listed again for dead writers' temporaries at every save.
    auto counting = std::make_shared<test::CountingFileSystem>();
    // Both stores share one folder and one counting file system, so the counts cover their saves
    // together.
    LearningStore store(dir / "learning-m001.json", clock, counting);
    LearningStore other(dir / "learning-m002.json", clock, counting);
    for (int poll = 0; poll < 5; ++poll) {
        store.state.version = poll;
        store.save();
        other.save();
    }
    EXPECT_EQ(counting->syncs(dir.path()), 0);
    // Ten saves by two stores list the folder once in all. The listing is remembered per folder,
    // not per store.
    EXPECT_EQ(counting->passes(dir.path()), 1);
    EXPECT_EQ(LearningStore(dir / "learning-m001.json", clock).state.version, 4);
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"learning-m001.json", "learning-m002.json"}));
}

TEST_F(LearningFileSave, CreatesMissingFolders) {
    LearningStore store(dir / "a" / "b" / "learning.json", clock);
    store.save();
    EXPECT_EQ(folder_names(dir / "a" / "b"), (std::vector<std::string>{"learning.json"}));
}

TEST_F(LearningFileSave, ParentThatIsAFileFailsBeforeAnythingIsWritten) {
    write_text(dir / "config", "not a folder");
    // Construction succeeds although the parent is a regular file; the failure appears at save(),
    // where the folder is needed.
    LearningStore store(dir / "config" / "learning.json", clock);
    EXPECT_THROW(store.save(), fs::filesystem_error);
    // Still empty because this failure comes before the stamp is set. A failure at the rename
    // comes later and leaves the new stamp in the state.
    EXPECT_EQ(store.state.updated_at, "");
    EXPECT_EQ(read_text(dir / "config"), "not a folder");
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"config"}));
}

TEST_F(LearningFileSave, FailedReplacementKeepsTheOldFileAndLeavesNoTemporary) {
    const fs::path path = dir / "learning.json";
    LearningStore store(path, clock);
    store.save();
    const std::string before = read_text(path);
    // A folder now stands where the file was: the rename over it must fail.
    fs::rename(path, dir / "kept.json");
    // The folder is given a file as well, so it is not an empty one that could be swept away, and
    // the name stays occupied for the rename.
    fs::create_directory(path);
    write_text(path / "inside", "x");
    store.state.version = 9;
    // Moves the clock from 05:06:07 to 05:07:07, so the stamp checked below can only come from the
    // failing save and not from the first one.
    clock->advance(std::chrono::seconds(60));
    EXPECT_THROW(store.save(), fs::filesystem_error);
    EXPECT_EQ(store.state.updated_at, "2025-03-04T05:07:07Z");  // stamped although the write failed
    EXPECT_EQ(store.state.version, 9);
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"kept.json", "learning.json"}));
    EXPECT_EQ(read_text(dir / "kept.json"), before);
}

TEST_F(LearningFileSave, TwoStoresOnOnePathLeaveOneCompleteFile) {
    const fs::path path = dir / "learning.json";
    LearningStore a(path, clock);
    LearningStore b(path, clock);
    a.state.version = 5;
    b.state.version = 6;
    a.save();
    b.save();
    // The last save wins as a whole: the file ends with a's version 5. A save does not merge in
    // what the other store wrote, nor does it notice it.
    a.save();
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"learning.json"}));
    EXPECT_EQ(LearningStore(path).state.version, 5);
}

TEST_F(LearningFileSave, InterruptedSavesNeverLoseTheFileNorLeaveTemporaries) {
    const fs::path path = dir / "learning.json";
    LearningStore writer(path, clock);
    // Stores the counter as text in an optional member, so each saved file tells which save
    // produced it.
    const auto save = [&](std::uint64_t value) {
        writer.state.best_autotune_key = std::to_string(value);
        writer.save();
    };
    // Puts a complete file in place before the first kill, so the check may demand a value every
    // time.
    save(0);
    std::uint64_t last = 0;
    test::kill_while_saving({}, save, [&] {
        // Loading is itself part of the test: a half-written file would be moved aside here, which
        // would show up as a missing value and as a backup.
        const LearningStore loaded(path, clock);
        ASSERT_TRUE(loaded.state.best_autotune_key.has_value()) << "the file was lost";
        const std::uint64_t value = std::stoull(*loaded.state.best_autotune_key);
        // Equal is allowed, since a kill may come before the next rename. A smaller value would
        // mean that an older file had replaced a newer one.
        EXPECT_GE(value, last) << "an older value came back";
        last = value;
        ASSERT_FALSE(fs::exists(invalid_learning_path(path))) << "a complete file was moved aside";
    });
    // Whatever the kills left, plus one leftover of a dead writer for sure: the next process
    // to save into the folder clears them.
    write_text(dir / (".learning.json." + std::to_string(test::dead_process_id()) + "-0-abc.tmp"), "{");
    // A new process is needed because this one has already saved into the folder, and the folder
    // is not searched for leftovers at every save.
    EXPECT_TRUE(test::run_in_new_process([&] { save(1); }));
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"learning.json"}));
    EXPECT_EQ(LearningStore(path, clock).state.best_autotune_key, "1");
}

// The text the writer gives a state, and the text of the state's tree, which it must equal.
std::string writer_text(const LearningState& state) {
    std::string text;
    // The writer hands over its text in pieces, so they are joined here in the order they arrive
    // before any comparison.
    state.write_text([&](std::string_view piece) { text.append(piece); });
    return text;
}

TEST_F(LearningFileSave, PlateauFileLoadsAndSavesByteForByte) {
    // A day's learning at its bounds; the save's stamp is the time the file holds.
    const fs::path path = dir / "learning-rig.json";
    const std::string original = read_text(test::data_path("learning/plateau.json"));
    write_text(path, original);
    // The save stamps the current time into updated_at. With the clock set to the time already in
    // the file, that member does not change and the whole text can be compared.
    clock->set_wall(from_epoch_seconds(1797627412));
    LearningStore store(path, clock);
    ASSERT_EQ(store.state.transitions.size(), MAX_TRANSITIONS);
    // The store's own reading of the file must give the same state as parsing the whole text into
    // a tree and converting that.
    EXPECT_EQ(store.state, LearningState::from_mapping(*parse_json(original)));
    store.save();
    EXPECT_EQ(read_text(path), original);
    // The tree's text must match the file too, so both ways of writing are tied to the same stored
    // bytes.
    EXPECT_EQ(json_text(store.state.to_jsonable()), original);
}

TEST_F(LearningFileSave, WriterGivesTheTextOfTheStatesTree) {
    // The values cover different ways of printing a number: very small and very large reals that
    // may need an exponent, a negative zero whose sign must survive, whole reals and the largest
    // 32-bit integer.
    const auto full_fan = [] {
        FanProfile p;
        p.fan_percent = -5;
        p.samples = 2147483647;
        p.stable_temperature = 5.0;
        p.stable_tmax = 0.1;
        p.hashrate_ths = 1e-05;
        p.room_temperature = 1e+16;
        p.heating_rate = -0.0;
        p.cooling_rate = 1e15;
        p.effectiveness = 88.1299362701861;
        p.updated_at = "2025-03-04T05:06:07Z";
        return p;
    };
    const auto full_bucket = [] {
        TempBenchmarkProfile p;
        // Written as a subtraction because 2147483648 does not fit a 32-bit int, so putting a
        // minus in front of it would not give an int constant.
        p.temp_bucket = -2147483647 - 1;
        p.samples = 7;
        p.duration_seconds = 30.0;
        p.avg_hashrate_ths = 6.1315212452522845;
        p.avg_hash_error_percent = 123456789012345.6;
        p.avg_tmax = 1e-300;
        p.avg_fan_percent = 1.7976931348623157e308;
        p.live_samples = 1;
        p.live_hashrate_ths = 0.0001;
        p.live_hash_error_percent = 0.001;
        p.live_tmax = 72.25;
        p.live_fan_percent = 100.0;
        p.updated_at = "x";
        return p;
    };
    // With full set to false the four required fields are set, the reason is empty and the others
    // keep their defaults. With true every field is filled, and the reason mixes characters of two
    // to four bytes with quotes, a backslash and control characters.
    const auto autotune = [](bool full) {
        FrequencyTempBenchmarkProfile p;
        p.base_mhz = 432;
        p.target_temperature = 80.0;
        p.status = "accepted";
        p.reason = full ? "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \"q\" \\ \t\n\r\x01\x1f\x7f" : "";
        if (full) {
            p.samples = 12;
            p.duration_seconds = 600.5;
            p.avg_hashrate_ths = 6.27;
            p.median_hashrate_ths = 6.3;
            p.avg_hash_error_percent = 0.5;
            p.avg_chip_temp_avg = 79.9;
            p.avg_chip_temp_max = 81.0;
            p.avg_fan_percent = 55.0;
            p.avg_power_w = 140.0;
            p.frequency_mhz = 432.0;
            p.frequency_profile = "432 436 440";
            p.expected_frequency_profile = "";
            p.profile_verified = true;
            p.profile_mismatch_count = 3;
        }
        return p;
    };
    // Each row fills a fresh state. The rows capture the helpers above by reference, which works
    // because they are used only within this test.
    const struct {
        const char* name;
        std::function<void(LearningState&)> fill;
    } cases[] = {
        {"defaults", [](LearningState&) {}},
        {"only the required fields",
         [&](LearningState& s) {
             FanProfile fan;
             fan.fan_percent = 40;
             s.profiles.insert_or_assign(40, fan);
             TempBenchmarkProfile bucket;
             bucket.temp_bucket = 70;
             s.temp_benchmarks.insert_or_assign(70, bucket);
             s.frequency_temp_benchmarks.insert_or_assign("432@80.0", autotune(false));
         }},
        {"every optional present, number forms at their edges",
         [&](LearningState& s) {
             // The largest signed 64-bit value, which a path through a real number could not keep
             // exactly.
             s.version = 9223372036854775807;
             s.profiles.insert_or_assign(-5, full_fan());
             s.profiles.insert_or_assign(45, full_fan());
             s.temp_benchmarks.insert_or_assign(0, full_bucket());
             s.frequency_temp_benchmarks.insert_or_assign("432@80.0", autotune(true));
             s.benchmark_best_temperature = 87.0;
             s.benchmark_best_hashrate_ths = 6.4074821161652595;
             s.best_autotune_key = "448@83.0";
             s.best_frequency_base_mhz = -2147483647 - 1;
             s.best_frequency_temperature = -0.0;
             s.best_frequency_hashrate_ths = 1e-05;
             s.room_temperature = 1e+16;
             s.room_trend_c_per_minute = -0.010976379797779632;
             s.thermal_inertia_minutes = 1e15;
             s.updated_at = "2025-03-04T05:06:07Z";
         }},
        {"reals that are not finite",
         [&](LearningState& s) {
             FanProfile fan = full_fan();
             // JSON has no number for NaN or infinity. The writer has to put there whatever the
             // tree's text has; the exact form is not fixed by this test.
             fan.stable_temperature = std::numeric_limits<double>::quiet_NaN();
             fan.effectiveness = -std::numeric_limits<double>::infinity();
             s.profiles.insert_or_assign(40, fan);
             s.room_trend_c_per_minute = std::numeric_limits<double>::infinity();
         }},
        {"texts to escape and beyond ASCII",
         [&](LearningState& s) {
             // The literal is split after \xb0 because C is a hexadecimal digit: written together,
             // it would be read as part of the escape. The text also holds brackets, colons and
             // commas inside quotes, which must not be taken for structure.
             const std::string odd =
                 "\xc2\xb0"
                 "C \xe2\x9c\x93 \xf0\x9d\x84\x9e \"{[:,]}\" \\ \x01\b\f\n\r\t\x1f\x7f";
             FrequencyTempBenchmarkProfile p = autotune(true);
             p.status = odd;
             p.frequency_profile = odd;
             s.frequency_temp_benchmarks.insert_or_assign(odd, p);
             // An empty name is a valid key in this map and has to be written like any other.
             s.frequency_temp_benchmarks.insert_or_assign("", autotune(false));
             s.best_autotune_key = odd;
             // The byte 0xff cannot occur in UTF-8, so both paths have to deal with text that is
             // not valid in the same way.
             s.updated_at = "bad \xff utf-8";
         }},
        {"transitions of every shape",
         [](LearningState& s) {
             // A full transition with its usual members, mixing integers, reals, texts and a null.
             s.transitions.push_back(Json{{"from_fan", 30},
                                          {"to_fan", 40},
                                          {"from_temp", 60.82857142857142},
                                          {"from_tmax", 61.0},
                                          {"started_at", "2026-12-18T03:35:12.461270"},
                                          {"to_temp", 61.00214285714286},
                                          {"to_tmax", 62.00214285714286},
                                          {"elapsed_minutes", 1.033},
                                          {"response_c_per_minute", 0.168},
                                          {"effectiveness_c_per_minute_per_percent", nullptr},
                                          {"completed_at", "2026-12-18T03:36:14Z"}});
             s.transitions.push_back(Json::object());
             s.transitions.push_back(Json::array());
             // Puts empty containers at depth, structural characters inside a name and a text, an
             // empty name and the largest unsigned 64-bit value into one entry.
             s.transitions.push_back(Json{{"nested", {{"a", Json::array({1, Json::object(), Json::array(), -0.0})}}},
                                          {"text \"{:,}\" \\", "\\\"[,]\\"},
                                          {"", 18446744073709551615u}});
             // Keys that end in a member's name after an escaped quote: text, not members.
             s.transitions.push_back(Json{{"x\"to_fan", 60}, {"\"completed_at", "y\"from_fan"}});
             s.transitions.push_back(Json(1e-05));
             s.transitions.push_back(Json("caf\xc3\xa9 \x01"));
             s.transitions.push_back(Json(nullptr));
             s.transitions.push_back(Json(false));
             s.transitions.push_back(Json::array({Json::array({Json::array()}), "]", "}"}));
         }},
        {"more transitions than are kept",
         [](LearningState& s) {
             // 600 entries are more than the 500 that a load keeps, so both texts must agree on
             // which ones appear. The halves alternate between whole and broken reals, such as 1.0
             // and 1.5.
             for (int i = 0; i < 600; ++i) s.transitions.push_back(Json{{"n", i}, {"x", i * 0.5}});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LearningState state;
        c.fill(state);
        // The streamed text is compared with the tree's text instead of with a fixed one, so a
        // change to the layout has to be made in both places.
        EXPECT_EQ(writer_text(state), json_text(state.to_jsonable()));
    }
}

TEST_F(LearningFileSave, FullDiskDuringASaveKeepsTheOldFileAndLeavesNoTemporary) {
    // The plateau's text is handed over in several pieces; the disk fills in the middle.
    const fs::path path = dir / "learning-rig.json";
    const std::string original = read_text(test::data_path("learning/plateau.json"));
    write_text(path, original);
    const auto faulty = std::make_shared<test::FaultyFileSystem>();
    LearningStore store(path, clock, faulty);
    // Set after construction, so the store has already loaded the file when the disk begins to
    // refuse writes.
    faulty->set_fault(test::FaultyFileSystem::Fault::disk_full);
    store.state.version = 2;
    EXPECT_THROW(store.save(), fs::filesystem_error);
    // Shows that the exception came from the refused writes and not from some other failure on the
    // way.
    EXPECT_GT(faulty->refusals(), 0);
    EXPECT_EQ(read_text(path), original);
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"learning-rig.json"}));
    faulty->set_fault(test::FaultyFileSystem::Fault::none);
    // The same store saves again after the fault is lifted, so a failed save leaves it usable and
    // its state, with version 2, is still there to be written.
    store.save();
    EXPECT_EQ(LearningStore(path, clock).state, store.state);
}

TEST(FrequencyTempBenchmarkKey, TargetWithOneDecimalHalvesToEven) {
    struct Case {
        int base;
        double target;
        const char* key;
    };
    // 72.25 is exact in binary and lies halfway, so it goes to the even digit: 72.2. 72.45 and
    // 64.95 have no exact form; the nearest doubles lie slightly above the half, so they go up to
    // 72.5 and 65.0. Whole targets still get one decimal, as in 65.0.
    const Case cases[] = {{600, 65, "600@65.0"},    {600, 72.25, "600@72.2"}, {600, 72.45, "600@72.5"},
                          {600, 64.95, "600@65.0"}, {432, 80, "432@80.0"},    {436, 83, "436@83.0"}};
    for (const auto& c : cases) {
        FrequencyTempBenchmarkProfile p;
        p.base_mhz = c.base;
        p.target_temperature = c.target;
        EXPECT_EQ(p.key(), c.key);
    }
}

}  // namespace
}  // namespace quillmont
