/*
 * Checks how a fleet miner's id becomes the name of its learning file, and how two miners are kept
 * off one file. The path tests call learning_path_for_fleet_miner, which sees a single entry and
 * only cleans the id. The last test goes through FleetLearningFiles, whose assign remembers the
 * files already given out and answers a clash with a longer name.
 */
#include "fleet/fleet_learning_files.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/config.hpp"

namespace quillmont {
namespace {

FleetMinerConfig with_id(const std::string& id) {
    FleetMinerConfig e;
    e.id = id;
    e.ip = "10.0.0.1";
    return e;
}

std::string file_name(const std::filesystem::path& path) {
    // Reading the name as UTF-8 keeps the comparison free of the platform's narrow encoding; the
    // bytes are copied one by one because u8string has its own character type.
    const std::u8string name = path.filename().u8string();
    return std::string(name.begin(), name.end());
}

TEST(FleetLearningPath, MakesTheIdSafeForFileNames) {
    // A run of characters outside the allowed set becomes one hyphen, then hyphens at both ends
    // go, and an id with nothing left becomes "miner". "a  /\tb" has one run of four, so it gives
    // "a-b"; "-a-" gives "a".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"192-168-1-20", "learning-192-168-1-20.json"},
        {"rack A/1", "learning-rack-A-1.json"},
        {"///", "learning-miner.json"},
        {"---", "learning-miner.json"},
        {"", "learning-miner.json"},
        {"a b", "learning-a-b.json"},
        {"a/b", "learning-a-b.json"},
        {"a  /\tb", "learning-a-b.json"},
        {"a--b", "learning-a--b.json"},  // hyphens are allowed characters and stay
        {"-a-", "learning-a.json"},
        {"Rack_1.local", "learning-Rack_1.local.json"},
        {"rack-\xC3\xBC"
         "1",
         "learning-rack--1.json"},  // one "-" per run, not per byte
        {"rack-\xC3\xA9"
         "1",
         "learning-rack--1.json"},
        {"\xC3\xBC\xC3\xA9-x-\xE2\x82\xAC", "learning-x.json"},
        {"..", "learning-...json"},
    };
    for (const auto& [id, name] : cases) {
        const auto path = learning_path_for_fleet_miner(with_id(id), "/cfg");
        EXPECT_EQ(file_name(path), name) << id;
        EXPECT_EQ(path.parent_path(), std::filesystem::path("/cfg")) << id;
    }
}

TEST(FleetLearningPath, LiesInTheConfigurationFolderBesideTheSingleMinerFile) {
    const auto path = learning_path_for_fleet_miner(with_id("learning"));
    EXPECT_EQ(path, CONFIG_DIR() / "learning-learning.json");
    EXPECT_NE(path, LEARNING_PATH());
}

TEST(FleetLearningFiles, AMinerWhoseFileIsTakenGetsItsIdDigest) {
    FleetLearningFiles files("/cfg");
    // Order matters: the first miner to ask keeps the plain name.
    const auto first = files.assign(with_id("a b"));
    EXPECT_EQ(first.path, std::filesystem::path("/cfg/learning-a-b.json"));
    EXPECT_FALSE(first.clash);

    // printf 'a/b' | sha256sum -> c14cddc0...
    const auto second = files.assign(with_id("a/b"));
    // The suffix is the first eight hex digits of the SHA-256 of the raw id, which still differs
    // where the cleaned ids are equal.
    EXPECT_EQ(second.path, std::filesystem::path("/cfg/learning-a-b-c14cddc0.json"));
    ASSERT_TRUE(second.clash);
    EXPECT_EQ(second.clash->wanted, std::filesystem::path("/cfg/learning-a-b.json"));
    EXPECT_EQ(second.clash->used_by, "a b");

    // Letter case alone makes one file on Windows.
    const auto third = files.assign(with_id("A-B"));
    ASSERT_TRUE(third.clash);
    EXPECT_EQ(third.clash->used_by, "a b");
    EXPECT_EQ(third.path, std::filesystem::path("/cfg/learning-A-B-77101aaa.json"));

    EXPECT_FALSE(files.assign(with_id("c")).clash);
}

}  // namespace
}  // namespace quillmont
