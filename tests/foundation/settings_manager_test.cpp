#include "foundation/settings_manager.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "common/json_file.hpp"
#include "foundation/config.hpp"
#include "foundation/logger.hpp"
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

class SettingsFile : public ::testing::Test {
protected:
    TempDir dir;
    fs::path path = dir / "config" / "config.json";
    fs::path backup = dir / "config" / "config.invalid.json";
    SettingsManager manager{path};
    const std::string golden = read_text(test::data_path("default-config.json"));

    void put(const std::string& text) {
        fs::create_directories(path.parent_path());
        write_text(path, text);
    }
    // Everything in the settings folder but the file and its backup: leftovers of a write.
    std::vector<std::string> stray_files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path.parent_path())) {
            const std::string name = e.path().filename().string();
            if (name != "config.json" && name != "config.invalid.json") names.push_back(name);
        }
        return names;
    }
};

TEST_F(SettingsFile, MissingFileGivesTheDefaultsAndWritesTheGoldenFile) {
    EXPECT_EQ(manager.load(), AppSettings{});
    EXPECT_EQ(read_text(path), golden);
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_TRUE(stray_files().empty());
    EXPECT_EQ(SettingsManager().path(), CONFIG_PATH());
}

TEST(SettingsFileLayout, GoldenFileHasTheExactLayout) {
    const std::string golden = read_text(test::data_path("default-config.json"));
    ASSERT_GE(golden.size(), 2u);
    EXPECT_EQ(golden.substr(golden.size() - 2), "}\n");
    EXPECT_EQ(golden.rfind("{\n  \"miner_ip\": \"\",\n  \"port\": 4028,\n  \"target_temperature\": 80.0,\n", 0), 0u);
    EXPECT_NE(golden.find("\n  \"psu_power_budget_watts\": 140.0,\n"), std::string::npos);
    EXPECT_NE(golden.find("\n  \"fleet_primary_miner_id\": \"\",\n  \"fleet_miners\": []\n}\n"), std::string::npos);
    EXPECT_EQ(golden.find("miner_admin_password"), std::string::npos);
    EXPECT_EQ(std::count(golden.begin(), golden.end(), '\n'), 92) << "90 members and two braces";
}

TEST_F(SettingsFile, BadFilesAreMovedAsideAndReplacedByTheDefaults) {
    const std::vector<std::string> bad_files = {
        "",
        "[]",
        "42",
        "null",
        "\"text\"",
        "{\"miner_ip\": \"10.0.0.5\", \"port\": 40",
        "{\"miner_ip\": \"\xff\xfe\"}",
        "{\"miner_ip\": \"10.0.0.5\", \"port\": 0}",
        "{\"miner_ip\": \"10.0.0.5\", \"minimum_fan\": 90, \"maximum_fan\": 80}",
    };
    for (unsigned i = 0; i < bad_files.size(); ++i) {
        SCOPED_TRACE(bad_files[i]);
        put(bad_files[i]);
        EXPECT_EQ(manager.load(), AppSettings{});
        EXPECT_EQ(read_text(invalid_file_path(path, i)), bad_files[i]);
        EXPECT_EQ(read_text(path), golden);
    }
    // A later bad file never replaces an earlier backup.
    EXPECT_EQ(read_text(backup), bad_files[0]);
    EXPECT_EQ(read_text(dir / "config" / "config.invalid.1.json"), bad_files[1]);
}

TEST_F(SettingsFile, AnIPv6MinerWrittenBareOrInBracketsStillLoads) {
    for (const std::string stored : {"::1", "[::1]"}) {
        SCOPED_TRACE(stored);
        put("{\"miner_ip\": \"" + stored + "\", \"fleet_miners\": [{\"ip\": \"" + stored + "\", \"port\": 4101}]}");
        const AppSettings loaded = manager.load();
        EXPECT_EQ(loaded.miner_ip, stored);
        ASSERT_EQ(loaded.fleet_miners.size(), 1u);
        EXPECT_EQ(loaded.fleet_miners[0].ip, stored);
        EXPECT_FALSE(fs::exists(backup));
    }
}

TEST_F(SettingsFile, APortWrittenIntoAMinerAddressMovesToItsPortFieldAndNothingElseIsLost) {
    put("{\"miner_ip\": \"10.0.0.5:4101\", \"port\": 4028, \"target_temperature\": 71.5, "
        "\"fleet_miners\": [{\"ip\": \"[::1]:4102\", \"port\": 4028}, {\"ip\": \"miner.local\", \"port\": 4103}]}");
    test::ScopedLogCapture log;
    const AppSettings loaded = manager.load();
    EXPECT_EQ(loaded.miner_ip, "10.0.0.5");
    EXPECT_EQ(loaded.port, 4101);
    EXPECT_EQ(loaded.target_temperature, 71.5);
    ASSERT_EQ(loaded.fleet_miners.size(), 2u);
    EXPECT_EQ(loaded.fleet_miners[0].ip, "[::1]");
    EXPECT_EQ(loaded.fleet_miners[0].port, 4102);
    EXPECT_EQ(loaded.fleet_miners[1].ip, "miner.local");
    EXPECT_EQ(loaded.fleet_miners[1].port, 4103);
    EXPECT_FALSE(fs::exists(backup));
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::Warning);
    for (const char* piece :
         {"10.0.0.5:4101 -> 10.0.0.5 port 4101", "fleet_miners[0].ip [::1]:4102 -> [::1] port 4102"})
        EXPECT_NE(records[0].message.find(piece), std::string::npos) << records[0].message;
}

// Values earlier versions stored and the settings now refuse: the file still loads, each
// value changed to what the settings take, and nothing else the user stored is lost.
TEST_F(SettingsFile, AnOlderFilesURLHostsPoolLoginAndLongNamesAreCleanedAndNothingElseIsLost) {
    const std::string long_name(70, 'n');
    put("{\"miner_ip\": \"http://127.0.0.1\", \"port\": 4101, \"target_temperature\": 71.5, "
        "\"pool_url\": \"stratum+tcp://wallet.rig1:hunter2@pool.example:3333\", \"pool_worker\": \"\", "
        "\"fleet_primary_miner_id\": \"rack\", "
        "\"fleet_miners\": [{\"id\": \"rack\", \"name\": \"Rack\\r\\n\\t1\", \"ip\": \"http://[::1]:4102/api\", "
        "\"port\": 4028}, {\"id\": \"long\", \"name\": \"" +
        long_name + "\", \"ip\": \"admin:pw@miner.local\", \"port\": 4103}]}");
    test::ScopedLogCapture log;
    const AppSettings loaded = manager.load();
    EXPECT_EQ(loaded.miner_ip, "127.0.0.1");
    EXPECT_EQ(loaded.port, 4101);
    EXPECT_EQ(loaded.target_temperature, 71.5);
    EXPECT_EQ(loaded.pool_url, "stratum+tcp://pool.example:3333");
    EXPECT_EQ(loaded.pool_worker, "wallet.rig1");
    EXPECT_EQ(loaded.fleet_primary_miner_id, "rack");
    ASSERT_EQ(loaded.fleet_miners.size(), 2u);
    EXPECT_EQ(loaded.fleet_miners[0].id, "rack");
    EXPECT_EQ(loaded.fleet_miners[0].name, "Rack 1");
    EXPECT_EQ(loaded.fleet_miners[0].ip, "[::1]");
    EXPECT_EQ(loaded.fleet_miners[0].port, 4102);
    EXPECT_EQ(loaded.fleet_miners[1].id, "long");
    EXPECT_EQ(loaded.fleet_miners[1].name, std::string(64, 'n'));
    EXPECT_EQ(loaded.fleet_miners[1].ip, "miner.local");
    EXPECT_EQ(loaded.fleet_miners[1].port, 4103);
    EXPECT_FALSE(fs::exists(backup));
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::Warning);
    for (const char* piece :
         {"miner_ip http://127.0.0.1 -> 127.0.0.1", "fleet_miners[0].ip http://[::1]:4102/api -> [::1] port 4102",
          "fleet_miners[1].ip ***@miner.local -> miner.local",
          "pool_url stratum+tcp://***@pool.example:3333 -> stratum+tcp://pool.example:3333",
          "pool_worker -> wallet.rig1", "Worker Password", "fleet_miners[0].name -> 'Rack 1'"})
        EXPECT_NE(records[0].message.find(piece), std::string::npos) << records[0].message << "\nlacks " << piece;
    // Neither password reaches the log nor, with the next save, the file.
    for (const char* secret : {"hunter2", "pw@"}) EXPECT_EQ(records[0].message.find(secret), std::string::npos);
    manager.save(loaded);
    const std::string saved = read_text(path);
    EXPECT_EQ(saved.find("hunter2"), std::string::npos);
    EXPECT_EQ(manager.load(), loaded);
}

// What the cleaning takes out of an earlier version's file must not wait on disk for the
// owner's first save: a crash before it would leave the password there.
TEST_F(SettingsFile, AnOlderFilesCleanedRecordReplacesItAtTheLoadSoNoPasswordStaysOnDisk) {
    const struct {
        const char* name;
        std::string content;
        const char* secret;
    } cases[] = {
        {"pool login",
         R"({"pool_url": "stratum+tcp://worker:poolpass99@pool.example:3333", "target_temperature": 71.5})",
         "poolpass99"},
        {"miner address login", R"({"miner_ip": "http://admin:minerpass7@10.0.0.5", "target_temperature": 71.5})",
         "minerpass7"},
        {"fleet address login",
         R"({"target_temperature": 71.5, "fleet_miners": [{"id": "a", "ip": "admin:fleetpass3@10.0.0.6"}]})",
         "fleetpass3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(c.content);
        test::ScopedLogCapture log;
        const AppSettings loaded = manager.load();
        const std::string on_disk = read_text(path);
        EXPECT_EQ(on_disk.find(c.secret), std::string::npos) << on_disk;
        EXPECT_NE(on_disk.find("\"target_temperature\": 71.5,"), std::string::npos) << "the rest is kept";
        EXPECT_EQ(SettingsManager(path).load(), loaded);
        // The one warning, as before, and no backup: the file was the user's, cleaned.
        ASSERT_EQ(log.records().size(), 1u);
        EXPECT_EQ(log.records()[0].message.find(c.secret), std::string::npos) << log.records()[0].message;
        EXPECT_NE(log.records()[0].message.find("***@"), std::string::npos) << log.records()[0].message;
        EXPECT_FALSE(fs::exists(backup));
        EXPECT_TRUE(stray_files().empty());
    }
}

TEST_F(SettingsFile, AnOlderFileOnADiskThatRefusesTheCleanedRecordSaysItIsNotSaved) {
    const std::string older = R"({"pool_url": "stratum+tcp://worker:poolpass99@pool.example:3333"})";
    put(older);
    const SettingsManager read_only(path,
                                    std::make_shared<test::FaultyFileSystem>(test::FaultyFileSystem::Fault::read_only));
    const SettingsLoad loaded = read_only.load_checked();
    EXPECT_EQ(loaded.settings.pool_url, "stratum+tcp://pool.example:3333");
    ASSERT_TRUE(loaded.not_saved);
    EXPECT_EQ(*loaded.not_saved, "config.json: Read-only file system");
    ASSERT_TRUE(loaded.warning);
    EXPECT_NE(loaded.warning->find("the file keeps its old values until the settings can be saved (could not save "
                                   "settings: " +
                                   *loaded.not_saved + ")"),
              std::string::npos)
        << *loaded.warning;
    EXPECT_EQ(loaded.warning->find("poolpass99"), std::string::npos);
    EXPECT_EQ(read_text(path), older);
}

TEST_F(SettingsFile, AnOlderPoolLoginKeepsAWorkerAlreadyGiven) {
    put("{\"pool_url\": \"user:pass@pool.example:3333\", \"pool_worker\": \"rig7\"}");
    const AppSettings loaded = manager.load();
    EXPECT_EQ(loaded.pool_url, "pool.example:3333");
    EXPECT_EQ(loaded.pool_worker, "rig7");
}

TEST_F(SettingsFile, UnusableFileIsReportedWithItsReasonAndBackup) {
    struct Case {
        const char* name;
        std::string content;
        std::string reason;  // a piece of the reason the warning must give
    };
    const Case cases[] = {
        {"value out of range", "{\"miner_ip\": \"10.0.0.5\", \"port\": 0}", "port"},
        {"not JSON", "{\"miner_ip\": ", "not valid JSON"},
    };
    fs::create_directories(path.parent_path());
    write_text(backup, "the user's earlier backup");
    unsigned number = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(c.content);
        test::ScopedLogCapture log;
        EXPECT_EQ(manager.load(), AppSettings{});
        const fs::path numbered = invalid_file_path(path, number++);
        EXPECT_EQ(read_text(numbered), c.content);
        EXPECT_EQ(read_text(backup), "the user's earlier backup");
        EXPECT_EQ(read_text(path), golden);
        const auto records = log.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, LogLevel::Warning);
        EXPECT_EQ(records[0].category, "warning");
        for (const std::string& piece : {path.string(), c.reason, numbered.string()})
            EXPECT_NE(records[0].message.find(piece), std::string::npos) << records[0].message << "\nlacks " << piece;
    }
}

TEST_F(SettingsFile, InterruptedSavesNeverLoseTheFileNorLeaveTemporaries) {
    const auto record = [](std::uint64_t value) {
        AppSettings settings;
        settings.miner_ip = "miner-" + std::to_string(value);
        return settings;
    };
    manager.save(record(0));
    std::uint64_t last = 0;
    test::kill_while_saving(
        {}, [&](std::uint64_t value) { manager.save(record(value)); },
        [&] {
            const AppSettings loaded = manager.load();
            const std::uint64_t value = std::stoull(loaded.miner_ip.substr(6));
            EXPECT_EQ(loaded, record(value));
            EXPECT_GE(value, last) << "an older value came back";
            last = value;
            ASSERT_FALSE(fs::exists(backup)) << "a complete file was moved aside";
        });
    // Whatever the kills left, plus one leftover of a dead writer for sure: the next process
    // to save into the folder clears them.
    write_text(path.parent_path() / (".config.json." + std::to_string(test::dead_process_id()) + "-0-abc.tmp"), "{");
    EXPECT_TRUE(test::run_in_new_process([&] { manager.save(record(1)); }));
    EXPECT_TRUE(stray_files().empty()) << stray_files().front();
    EXPECT_EQ(manager.load(), record(1));
}

TEST_F(SettingsFile, EmptyObjectAndOlderFilesLoadWithoutBeingRewritten) {
    put("{}");
    EXPECT_EQ(manager.load(), AppSettings{});
    EXPECT_EQ(read_text(path), "{}");

    const std::string older =
        "{\"miner_speaker_volume\": 2, \"core_voltage_mv\": 3300, \"led_custom_hex\": \"#FF00FF\", \"retired\": 1}";
    put(older);
    const AppSettings s = manager.load();
    EXPECT_EQ(s.miner_speaker_volume, 100);
    EXPECT_EQ(s.core_voltage_mv, 3314);
    EXPECT_EQ(s.led_hue, 300);
    EXPECT_EQ(read_text(path), older);
    EXPECT_FALSE(fs::exists(backup));
    manager.save(s);
    EXPECT_EQ(read_text(path).find("retired"), std::string::npos);
    EXPECT_NE(read_text(path).find("\"core_voltage_mv\": 3314,"), std::string::npos);
}

TEST_F(SettingsFile, SaveThenLoadGivesAnEqualRecordWithoutThePassword) {
    AppSettings s;
    s.miner_ip = "10.0.0.5";
    s.pool_url = " stratum+tcp://p\xC3\xB6\xC3\xB6l:3333 ";
    s.target_temperature = 82.5;
    s.miner_admin_password = "do-not-store";
    FleetMinerConfig m;
    m.id = "rig";
    m.name = "Rig \xE2\x9C\x93";
    m.ip = "10.0.0.6";
    s.fleet_miners.push_back(m);
    manager.save(s);
    const std::string text = read_text(path);
    EXPECT_EQ(text.find("do-not-store"), std::string::npos);
    EXPECT_EQ(text.find("miner_admin_password"), std::string::npos);
    EXPECT_NE(text.find("\"Rig \xE2\x9C\x93\""), std::string::npos) << "non-ASCII is written as UTF-8";
    EXPECT_NE(text.find("  \"fleet_miners\": [\n    {\n      \"id\": \"rig\",\n"), std::string::npos) << text;
    AppSettings expected = s;
    expected.miner_admin_password.clear();
    EXPECT_EQ(manager.load(), expected);
    EXPECT_TRUE(stray_files().empty());
}

TEST_F(SettingsFile, FailedSaveLeavesTheOldFileByteForByte) {
    AppSettings s;
    s.miner_ip = "10.0.0.5";
    manager.save(s);
    const std::string before = read_text(path);
    // The settings file itself where a second manager needs its folder: nothing is written.
    SettingsManager blocked(dir / "config" / "config.json" / "inner.json");
    EXPECT_THROW(blocked.save(s), fs::filesystem_error);
    EXPECT_EQ(read_text(path), before);

    // A non-empty folder at the target makes the final rename fail: the target stays as it
    // was and the temporary file is gone.
    const fs::path target = dir / "held";
    fs::create_directories(target / "child");
    EXPECT_THROW(SettingsManager(target).save(s), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(target / "child"));
    EXPECT_TRUE(stray_files().empty());
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(SettingsFile, BackupNameHeldByAFolderTakesTheNextNumber) {
    put("[1, 2");
    fs::create_directories(backup / "held");  // a folder holds the backup name
    EXPECT_EQ(manager.load(), AppSettings{});
    EXPECT_EQ(read_text(path), golden);
    EXPECT_TRUE(fs::is_directory(backup / "held"));
    EXPECT_EQ(read_text(dir / "config" / "config.invalid.1.json"), "[1, 2");
}

TEST_F(SettingsFile, UnwritableFolderKeepsTheDefaultsInMemory) {
    write_text(dir / "config", "a file where the folder should be");
    test::ScopedLogCapture log;
    const SettingsLoad loaded = manager.load_checked();
    EXPECT_EQ(loaded.settings, AppSettings{});
    ASSERT_TRUE(loaded.not_saved);
    EXPECT_EQ(loaded.not_saved->rfind("config.json: ", 0), 0u) << *loaded.not_saved;
    EXPECT_TRUE(log.records().empty()) << "load_checked leaves the reporting to its caller";
    EXPECT_EQ(manager.load(), AppSettings{});
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].level, LogLevel::Warning);
    EXPECT_NE(log.records()[0].message.find(*loaded.not_saved), std::string::npos) << log.records()[0].message;
    EXPECT_EQ(read_text(dir / "config"), "a file where the folder should be");
}

TEST_F(SettingsFile, DisksThatRefuseTheDefaultsLeaveEveryFileAsItWas) {
    using Fault = test::FaultyFileSystem::Fault;
    const struct {
        const char* name;
        Fault fault;
        const char* reason;
        const char* content;  // nullptr: no file
        bool moved;           // the bad file reaches the backup name
    } cases[] = {
        {"read-only, no file", Fault::read_only, "Read-only file system", nullptr, false},
        {"full disk, no file", Fault::disk_full, "No space left on device", nullptr, false},
        // A read-only folder refuses the move too: the bad file stays where it is, whole.
        {"read-only, bad file", Fault::read_only, "Read-only file system", "{\"port\": 0}", false},
        // A full disk still renames: the bad file stays where it was moved.
        {"full disk, bad file", Fault::disk_full, "No space left on device", "{\"port\": 0}", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const fs::path file = root / "config" / "config.json";
        const fs::path moved = root / "config" / "config.invalid.json";
        fs::create_directories(file.parent_path());
        if (c.content) write_text(file, c.content);
        const SettingsManager faulty(file, std::make_shared<test::FaultyFileSystem>(c.fault));
        test::ScopedLogCapture log;
        const AppSettings loaded = faulty.load();
        EXPECT_EQ(loaded, AppSettings{});
        // The words of every failed save of the settings: the file the owner knows and the reason.
        const std::string not_saved = std::string("config.json: ") + c.reason;
        EXPECT_EQ(faulty.load_checked().not_saved, not_saved);
        const auto records = log.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, LogLevel::Warning);
        EXPECT_NE(records[0].message.find(not_saved), std::string::npos) << records[0].message;
        if (c.content == nullptr) {
            EXPECT_FALSE(fs::exists(file));
        } else if (c.moved) {
            EXPECT_FALSE(fs::exists(file));
            EXPECT_EQ(read_text(moved), c.content);
            EXPECT_NE(records[0].message.find(moved.string()), std::string::npos) << records[0].message;
        } else {
            EXPECT_EQ(read_text(file), c.content);
            EXPECT_FALSE(fs::exists(moved));
        }
        for (const auto& e : fs::directory_iterator(file.parent_path()))
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
}

TEST_F(SettingsFile, SaveOnAFullDiskKeepsTheOldFileByteForByte) {
    AppSettings s;
    s.miner_ip = "10.0.0.5";
    manager.save(s);
    const std::string before = read_text(path);
    auto disk = std::make_shared<test::FaultyFileSystem>(test::FaultyFileSystem::Fault::disk_full);
    const SettingsManager full(path, disk);
    s.miner_ip = "10.0.0.6";
    try {
        full.save(s);
        ADD_FAILURE() << "the save went through";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_space_on_device);
    }
    EXPECT_EQ(read_text(path), before);
    EXPECT_TRUE(stray_files().empty()) << stray_files().front();
    disk->set_fault(test::FaultyFileSystem::Fault::none);
    full.save(s);
    EXPECT_EQ(manager.load().miner_ip, "10.0.0.6");
}

TEST_F(SettingsFile, WhatIsNoSettingsFileIsNeitherReadNorMovedAndASaveReplacesIt) {
    constexpr std::uintmax_t LIMIT = platform::MAX_CONFIG_FILE_BYTES;
    for (const test::SpecialFile& special : test::special_files(LIMIT)) {
        SCOPED_TRACE(special.name);
        TempDir root;
        const fs::path file = root / "config.json";
        const SettingsManager settings(file);
        test::make_special_file(special, file, LIMIT);
        test::ScopedLogCapture log;
        const SettingsLoad loaded = settings.load_checked();
        EXPECT_EQ(loaded.settings, AppSettings{});
        EXPECT_FALSE(loaded.not_saved) << "nothing was to be saved";
        ASSERT_TRUE(loaded.warning);
        EXPECT_NE(loaded.warning->find(file.string()), std::string::npos) << *loaded.warning;
        EXPECT_NE(loaded.warning->find(special.reason), std::string::npos) << *loaded.warning;
        EXPECT_EQ(settings.load(), AppSettings{});
        EXPECT_EQ(log.messages(), std::vector<std::string>{*loaded.warning});
        EXPECT_TRUE(test::special_file_untouched(special, file, LIMIT));
        EXPECT_FALSE(fs::exists(root / "config.invalid.json"));
        // A save replaces the path as every save does; a folder cannot be replaced.
        AppSettings s;
        s.miner_ip = "10.0.0.5";
        if (special.kind == test::SpecialFile::Kind::folder) {
            EXPECT_THROW(settings.save(s), fs::filesystem_error);
            EXPECT_TRUE(test::special_file_untouched(special, file, LIMIT));
        } else {
            settings.save(s);
            EXPECT_EQ(settings.load(), s);
        }
    }
    EXPECT_TRUE(fs::exists("/dev/zero")) << "the link was replaced, not what it pointed to";
}

// A read that fails for a reason of the system's says nothing of the file: it stays as it
// is, the load says so and why, and the caller learns it must not save over it yet.
TEST_F(SettingsFile, AFileThatCannotBeReadIsNeitherMovedNorWrittenOverAndIsSaidWithItsReason) {
    fs::create_directories(path.parent_path());
    test::make_unreadable_file(path);
    test::ScopedLogCapture log;
    const SettingsLoad loaded = manager.load_checked();
    EXPECT_EQ(loaded.settings, AppSettings{});
    EXPECT_EQ(loaded.unread, std::string("config.json: ") + test::UNREADABLE_FILE_REASON);
    EXPECT_EQ(loaded.unread_cause, std::string(test::UNREADABLE_FILE_REASON));
    EXPECT_FALSE(loaded.not_saved);
    EXPECT_EQ(loaded.warning, "settings file " + path.string() + " could not be read (" + test::UNREADABLE_FILE_REASON +
                                  "); every setting is at its default, and the file is left as it is and read again "
                                  "before the first save");
    EXPECT_TRUE(log.records().empty()) << "load_checked leaves the reporting to its caller";
    EXPECT_TRUE(test::unreadable_file_untouched(path));
    EXPECT_FALSE(fs::exists(backup));
    // The fault passes: the file reads again, and what it holds is the settings.
    test::mend_unreadable_file(path, R"({"miner_ip": "10.0.0.9"})");
    EXPECT_EQ(manager.load_checked().unread, std::nullopt);
    EXPECT_EQ(manager.load().miner_ip, "10.0.0.9");
    EXPECT_EQ(read_text(path), R"({"miner_ip": "10.0.0.9"})");
}

TEST_F(SettingsFile, FromMappingValidates) {
    EXPECT_EQ(SettingsManager::from_mapping(Json{{"port", 4029}}).port, 4029);
    EXPECT_THROW(SettingsManager::from_mapping(Json{{"port", 0}}), ValidationError);
}

// A file that breaks a rule of the record (an older file with the emergency temperature
// under the target) is moved aside with the rule it breaks, on one line, in the words the
// form uses: no count of errors, no type name.
TEST_F(SettingsFile, ARefusedFileIsExplainedByTheRuleItBreaksOnOneLine) {
    fs::create_directories(path.parent_path());
    test::write_text(path, R"({"emergency_temperature": 70.0, "target_temperature": 80.0})");
    const SettingsLoad loaded = manager.load_checked();
    EXPECT_EQ(loaded.settings, AppSettings{});
    ASSERT_TRUE(loaded.warning);
    EXPECT_NE(loaded.warning->find("(emergency_temperature must be above target_temperature)"), std::string::npos)
        << *loaded.warning;
    EXPECT_EQ(loaded.warning->find('\n'), std::string::npos) << *loaded.warning;
    EXPECT_EQ(loaded.warning->find("AppSettings"), std::string::npos) << *loaded.warning;
    EXPECT_EQ(loaded.warning->find("validation error"), std::string::npos) << *loaded.warning;
    EXPECT_TRUE(fs::exists(backup));
}

}  // namespace
}  // namespace quillmont
