#include "common/file_errors.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "common/json_file.hpp"
#include "foundation/secret_store.hpp"
#include "foundation/settings_manager.hpp"
#include "platform/data_protection.hpp"
#include "platform/file_system.hpp"
#include "support/faulty_file_system.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/test_paths.hpp"
#include "tuning/adaptive_controller/adaptive_fan_controller.hpp"

namespace quillmont {
namespace {

namespace fs = std::filesystem;
using Fault = test::FaultyFileSystem::Fault;

TEST(FileErrorText, NamesTheOwnersFileAndTheSystemsReasonWhateverStepFailed) {
    const fs::path settings = "/opt/quillmont/config/config.json";
    const fs::path temporary = "/opt/quillmont/config/.config.json.32481-53-8da169.tmp";
    const struct {
        const char* name;
        std::function<void()> fail;
        std::string text;
    } cases[] = {
        {"the temporary",
         [&] {
             throw fs::filesystem_error("could not create temporary file", temporary,
                                        std::make_error_code(std::errc::read_only_file_system));
         },
         "config.json: Read-only file system"},
        {"two paths",
         [&] {
             throw fs::filesystem_error("could not replace file", temporary, settings,
                                        std::make_error_code(std::errc::no_space_on_device));
         },
         "config.json: No space left on device"},
        {"a system error", [] { throw std::system_error(ENOTDIR, std::generic_category(), "could not write file"); },
         "config.json: Not a directory"},
        {"a refused file", [&] { throw platform::RefusedFileError(settings, "not a regular file (a FIFO)"); },
         "config.json: not a regular file (a FIFO)"},
        {"no memory", [] { throw std::bad_alloc(); }, "config.json: not enough memory"},
        {"any other error", [] { throw std::runtime_error("the file vanished"); }, "config.json: the file vanished"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.fail();
            FAIL() << "no error";
        } catch (const std::exception& error) {
            EXPECT_EQ(file_error_text(settings, error), c.text);
        }
    }
}

// Each file the system rewrites, failing the ways a disk fails: every text the owner can meet
// (a log line, an error's message the window shows) names the file they know and the
// system's reason, never a C++ type, a library's decoration or a temporary file.
class FileLayerFailures : public ::testing::Test {
protected:
    // A fake protection layer: the store's own file is what fails here.
    class PlainProtection final : public platform::DataProtection {
    public:
        std::string_view scheme() const override { return "plain-v1"; }
        std::string protect(std::string_view plaintext) const override { return std::string(plaintext); }
        std::string unprotect(std::string_view data) const override { return std::string(data); }
    };

    void expect_owners_words(const std::string& text, const std::string& file, const std::string& reason) {
        SCOPED_TRACE(text);
        EXPECT_NE(text.find(file + ": " + reason), std::string::npos) << "lacks " << file << ": " << reason;
        for (const char* never : {"std::", "__cxx11", "filesystem error", ".tmp", "[/", "filesystem_error"})
            EXPECT_EQ(text.find(never), std::string::npos) << "holds " << never;
        ++checked_;
    }

    test::TempDir dir_;
    int checked_ = 0;
};

TEST_F(FileLayerFailures, SettingsSecretsAndLearningFailInTheOwnersWords) {
    for (const Fault fault : {Fault::read_only, Fault::disk_full}) {
        const std::string reason = fault == Fault::read_only ? "Read-only file system" : "No space left on device";
        SCOPED_TRACE(reason);
        const auto disk = std::make_shared<test::FaultyFileSystem>(fault);
        const fs::path folder = dir_ / (fault == Fault::read_only ? "read-only" : "full");
        fs::create_directories(folder);

        // The settings: a save (the window's "could not save settings" line and its red
        // line are this text), and a first start whose defaults cannot be written.
        const SettingsManager settings(folder / "config.json", disk);
        try {
            settings.save(AppSettings{});
            ADD_FAILURE() << "the save went through";
        } catch (const std::exception& error) {
            expect_owners_words(file_error_text(settings.path(), error), "config.json", reason);
        }
        const SettingsLoad loaded = settings.load_checked();
        ASSERT_TRUE(loaded.warning);
        expect_owners_words(*loaded.warning, "config.json", reason);

        // The learning file of a fleet miner, as the controller logs it.
        test::ScopedLogCapture log;
        AdaptiveFanController controller(folder / "learning-rig-a.json", std::make_shared<ManualClock>(), disk);
        controller.store.mark_changed();
        controller.write_learning_now();
        ASSERT_EQ(log.messages().size(), 1u);
        EXPECT_EQ(log.messages()[0], "could not save learning-rig-a.json: " + reason);
        expect_owners_words(log.messages()[0], "learning-rig-a.json", reason);
    }

    // The secrets file, written through the real file system: a file where its folder
    // should be, and a folder holding its name that the rename of the temporary meets.
    const auto protection = std::make_shared<PlainProtection>();
    test::write_text(dir_ / "blocked", "a file where the folder should be");
    SecretStore blocked(dir_ / "blocked" / "secrets.json", protection);
    fs::create_directories(dir_ / "held" / "secrets.json" / "child");
    SecretStore held(dir_ / "held" / "secrets.json", protection);
    const struct {
        SecretStore* store;
        const char* reason;
    } secrets[] = {{&blocked, "Not a directory"}, {&held, "Is a directory"}};
    for (const auto& c : secrets) {
        try {
            c.store->set_discord_webhook("https://discord.com/api/webhooks/1/a");
            ADD_FAILURE() << "the save went through";
        } catch (const SecretStoreError& error) {
            EXPECT_EQ(std::string(error.what()),
                      std::string("could not write secret store: secrets.json: ") + c.reason);
            expect_owners_words(error.what(), "secrets.json", c.reason);
        }
    }
    EXPECT_EQ(checked_, 8);
}

}  // namespace
}  // namespace quillmont
