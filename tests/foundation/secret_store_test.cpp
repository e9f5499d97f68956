/*
 * Checks that a secret written through SecretStore comes back through the protection layer
 * unchanged, and that a damaged, unreadable or foreign file costs no more than it must. The first
 * group of tests uses a fake protection whose output can be written out by hand, so they compare
 * exact file text; the second uses the platform's user key layer and its key file. Most tests
 * build a new store for a step, so a value has to travel through the files in the temporary folder
 * and not through memory. Later tests kill writers in the middle of a save and replay the fuzz
 * corpus.
 */
#include "foundation/secret_store.hpp"

#include <array>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include "../../fuzz/secret_store_fuzz.hpp"
#include "common/base64.hpp"
#include "common/json_file.hpp"
#include "foundation/logger.hpp"
#include "platform/data_protection.hpp"
#include "platform/file_system.hpp"
#include "support/killed_writer.hpp"
#include "support/scoped_env.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/special_files.hpp"
#include "support/test_paths.hpp"

namespace quillmont {
namespace {

using test::ScopedEnv;
namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

// Binds each value to a user name, like the real layers bind it to the account.
class FakeProtection final : public platform::DataProtection {
public:
    explicit FakeProtection(std::string user, bool fails = false) : user_(std::move(user)), fails_(fails) {}
    // The store writes this name beside each value and compares it exactly when reading, so the
    // hand-written entries below must use the same spelling and case.
    std::string_view scheme() const override { return "fake-v1"; }
    std::string protect(std::string_view plaintext) const override {
        // Only protect can fail. A failing store can still read and clear entries, which
        // ProtectionFailureRaisesAndLeavesTheFile relies on.
        if (fails_) throw std::system_error(EIO, std::generic_category(), "protection service unavailable");
        // The user name goes in front in plain text, which makes the stored form predictable: "x"
        // for alice becomes "alice|x", in base64 "YWxpY2V8eA==".
        return user_ + "|" + std::string(plaintext);
    }
    std::string unprotect(std::string_view data) const override {
        const std::string head = user_ + "|";
        // The separator is part of the comparison, so a user whose name merely begins with this
        // one does not match. For alice, the stored "bob|x" fails here and the store has to turn
        // the exception into an empty value.
        if (!data.starts_with(head)) throw std::runtime_error("protected for another user");
        return std::string(data.substr(head.size()));
    }

private:
    std::string user_;
    bool fails_;
};

// Gives the store shared ownership of a read-only protection object, so the fake lives as long as
// the store that uses it.
std::shared_ptr<const platform::DataProtection> fake(std::string user = "alice", bool fails = false) {
    return std::make_shared<FakeProtection>(std::move(user), fails);
}

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void. If
    // stat fails, the zeroed struct gives mode 0, which does not equal the 0600 the callers
    // compare with.
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask drops the file type bits and keeps the permissions for owner, group and others.
    return st.st_mode & 0777u;
}

// Runs the call and returns the text of its SecretStoreError, so that a test can compare the whole
// message. Another exception type is not caught and fails the test, and "(no error)" cannot be
// mistaken for an expected message.
std::string error_of(const auto& call) {
    try {
        call();
    } catch (const SecretStoreError& e) {
        return e.what();
    }
    return "(no error)";
}

// Fixture for the tests with the fake protection. GoogleTest builds a new one for each test, so no
// file, backup or numbering carries over from one test to the next.
class SecretStoreFile : public ::testing::Test {
protected:
    // The config folder is not created here. Tests that place a file by hand make the folder
    // first, while the others leave that to the first save.
    fs::path path() const { return dir_ / "config/secrets.json"; }
    // Each call builds a separate store over the same path, so a value read through a second call
    // must have come from the file.
    SecretStore store(std::string user = "alice", bool fails = false) const {
        return SecretStore(path(), fake(std::move(user), fails));
    }
    TempDir dir_;
};

TEST_F(SecretStoreFile, LayoutOrderAndUnknownMembers) {
    fs::create_directories(path().parent_path());
    // The file starts with a member the store does not know and an entry under a scheme it does
    // not know. The first must survive the saves, and the second must be replaced whole without
    // moving.
    write_text(path(), "{\"other\": [1, {\"x\": \"\xc3\xa9\"}], \"pool_admin_password\": {\"scheme\": \"old\"}}");
    SecretStore s = store();
    // The worker password is set first but is not in the file yet, so it is appended after the two
    // existing members.
    s.set(POOL_WORKER_PASSWORD_KEY, "x");
    s.set_pool_admin_password("  hunter2\n");  // keeps its place, trimmed
    // The whole text is compared, to pin the order, the two-space indent, the unescaped UTF-8 and
    // the final newline. The two values decode to "alice|hunter2" and "alice|x".
    EXPECT_EQ(read_text(path()),
              "{\n"
              "  \"other\": [\n"
              "    1,\n"
              "    {\n"
              "      \"x\": \"\xc3\xa9\"\n"
              "    }\n"
              "  ],\n"
              "  \"pool_admin_password\": {\n"
              "    \"scheme\": \"fake-v1\",\n"
              "    \"value\": \"YWxpY2V8aHVudGVyMg==\"\n"
              "  },\n"
              "  \"pool_worker_password\": {\n"
              "    \"scheme\": \"fake-v1\",\n"
              "    \"value\": \"YWxpY2V8eA==\"\n"
              "  }\n"
              "}\n");
    EXPECT_EQ(mode_of(path()), 0600u);
    EXPECT_EQ(s.get_pool_admin_password(), "hunter2");
    EXPECT_EQ(s.get_pool_worker_password(), "x");

    s.set(POOL_ADMIN_PASSWORD_KEY, "");
    s.set(POOL_WORKER_PASSWORD_KEY, "");
    // An empty value removes a member of whatever shape, even this array that is no secret entry.
    // With the last member gone the file stays as an empty object and is not deleted.
    s.set("other", "");
    EXPECT_EQ(read_text(path()), "{}\n");
}

TEST_F(SecretStoreFile, MissingFileReadsEmptyAndClearingCreatesIt) {
    SecretStore s = store();
    EXPECT_EQ(s.get_discord_webhook(), "");
    // A read must leave no trace on disk, not even the folder.
    EXPECT_FALSE(fs::exists(path().parent_path()));
    // The bytes E3 80 80 are U+3000, the ideographic space, so trimming has to know Unicode blanks
    // and not just the ASCII ones.
    s.set_discord_webhook(" \t\xe3\x80\x80 ");  // blanks only: removes, still writes
    EXPECT_EQ(read_text(path()), "{}\n");
    EXPECT_EQ(mode_of(path()), 0600u);
}

TEST_F(SecretStoreFile, SettersTrimButSetKeepsBlanks) {
    SecretStore s = store();
    // The bytes C2 A0 are U+00A0, the no-break space, which trimming also takes off.
    s.set_discord_webhook("\xc2\xa0https://discord.example/hook\n");
    EXPECT_EQ(s.get_discord_webhook(), "https://discord.example/hook");
    // The generic set stores the text as given. Only the named setters trim, so a password with
    // blanks at its ends can be kept this way.
    s.set(POOL_WORKER_PASSWORD_KEY, "  pass  ");
    EXPECT_EQ(s.get_pool_worker_password(), "  pass  ");
    s.set(POOL_ADMIN_PASSWORD_KEY, " ");
    EXPECT_EQ(s.get_pool_admin_password(), " ");
    // Trimming leaves nothing here, and an empty value means removal, so the member itself must be
    // gone from the file and not just read as empty.
    s.set_pool_worker_password("   ");
    EXPECT_EQ(s.get_pool_worker_password(), "");
    EXPECT_EQ(read_text(path()).find("pool_worker_password"), std::string::npos);
}

TEST_F(SecretStoreFile, EntriesThatReadAsEmpty) {
    // Each entry differs from "good" in one respect. Line breaks inside the base64 are accepted,
    // but missing padding is not. "other_user" decodes to "bob|x", which the fake refuses for
    // alice, and "not_utf8" decodes to "alice|" and the byte FF, so it fails only after
    // unprotecting.
    const std::pair<std::string_view, std::string_view> entries[] = {
        {"good", R"({"scheme": "fake-v1", "value": "YWxpY2V8eA=="})"},
        {"wrapped", "{\"scheme\": \"fake-v1\", \"value\": \"YWxp\\nY2V8\\r\\neA==\"}"},
        {"wrong_case", R"({"scheme": "FAKE-V1", "value": "YWxpY2V8eA=="})"},
        {"xor_case", R"({"scheme": "Local-Xor-V1", "value": "YWxpY2V8eA=="})"},
        {"dpapi", R"({"scheme": "dpapi-v1", "value": "YWxpY2V8eA=="})"},
        {"other_user", R"({"scheme": "fake-v1", "value": "Ym9ifHg="})"},
        {"empty_value", R"({"scheme": "fake-v1", "value": ""})"},
        {"no_padding", R"({"scheme": "fake-v1", "value": "YWxpY2V8eA"})"},
        {"bad_base64", R"({"scheme": "fake-v1", "value": "Y"})"},
        {"not_utf8", R"({"scheme": "fake-v1", "value": "YWxpY2V8/w=="})"},
        {"no_scheme", R"({"value": "YWxpY2V8eA=="})"},
        {"no_value", R"({"scheme": "fake-v1"})"},
        {"number_value", R"({"scheme": "fake-v1", "value": 5})"},
        {"not_object", R"("YWxpY2V8eA==")"},
    };
    std::string file = "{";
    // Joins the entries into one object: the text is longer than the opening brace once a first
    // entry is in, and from then on a comma goes in front. Having them all in one file also shows
    // that a bad entry does not spoil its neighbours.
    for (const auto& [name, entry] : entries)
        file += (file.size() > 1 ? ", \"" : "\"") + std::string(name) + "\": " + std::string(entry);
    fs::create_directories(path().parent_path());
    write_text(path(), file + "}");
    const SecretStore s = store();
    for (const auto& [name, entry] : entries) {
        const bool readable = name == "good" || name == "wrapped";
        EXPECT_EQ(s.get(name), readable ? "x" : "") << name;
    }
    EXPECT_EQ(s.get("absent"), "");
}

TEST_F(SecretStoreFile, ProtectionFailureRaisesAndLeavesTheFile) {
    store().set(DISCORD_WEBHOOK_KEY, "keep me");
    const std::string before = read_text(path());
    // Shares the file with the store above, but its protect throws, so the save breaks off before
    // there is a new value to write.
    SecretStore failing = store("alice", /*fails=*/true);
    try {
        failing.set_pool_admin_password("new");
        FAIL() << "no error";
    } catch (const SecretStoreError& e) {
        // The text of a system_error is its own message, a colon and the system's text for the
        // code. That text comes from the error category here, because its wording differs between
        // systems.
        EXPECT_EQ(std::string(e.what()), "could not write secret store: protection service unavailable: " +
                                             std::error_code(EIO, std::generic_category()).message());
        // The original exception must stay nested in the SecretStoreError, so that a caller can
        // still get at the error code.
        EXPECT_THROW(std::rethrow_if_nested(e), std::system_error);
    }
    EXPECT_EQ(read_text(path()), before);
    // Clearing needs no protection and still works.
    failing.set_discord_webhook("");
    // The webhook was the only member. An empty object therefore also shows that the failed admin
    // password left nothing behind.
    EXPECT_EQ(read_text(path()), "{}\n");
    // The byte FF cannot occur in UTF-8. A value that holds it would read back as empty, as
    // "not_utf8" does above, so the save has to refuse it.
    EXPECT_EQ(error_of([&] { store().set(POOL_WORKER_PASSWORD_KEY, "\xff"); }),
              "could not write secret store: the secret is not valid UTF-8 text");
}

TEST_F(SecretStoreFile, FileThatIsNoObjectIsMovedAsideThenReplaced) {
    // Three kinds of unusable content: valid JSON that is no object ("[1, 2]", "null"), text that
    // does not parse (words, nothing at all, a missing brace), and an object that holds a byte
    // which is not UTF-8.
    const std::string bad_files[] = {"[1, 2]", "not json", "{\"a\": \"\xff\"}", "", "null", "{\"a\": 1"};
    unsigned number = 0;
    for (const std::string& bad : bad_files) {
        SCOPED_TRACE(bad);
        fs::create_directories(path().parent_path());
        write_text(path(), bad);
        SecretStore s = store();
        // The getter does not raise on a file like this. The value just counts as not stored.
        EXPECT_EQ(s.get_discord_webhook(), "");
        s.set_pool_worker_password("x");
        // Every bad file keeps a backup of its own: secrets.invalid.json, secrets.invalid.1.json, ...
        EXPECT_EQ(read_text(invalid_file_path(path(), number++)), bad);
        EXPECT_EQ(read_text(path()),
                  "{\n  \"pool_worker_password\": {\n    \"scheme\": \"fake-v1\",\n    \"value\": \"YWxpY2V8eA==\"\n  "
                  "}\n}\n");
        fs::remove(path());
    }
}

// A secrets file cut short or otherwise damaged is said once at the start, with what it
// costs the owner, and kept under the backup name, as a damaged settings file is.
TEST_F(SecretStoreFile, ADamagedFileIsSaidAtTheStartAndMovedAside) {
    const struct {
        const char* name;
        std::string content;
        const char* reason;
    } cases[] = {
        {"cut short", R"({"discord_webhook_url": {"scheme": "fake-v1", "val)", "not valid JSON"},
        {"empty", "", "not valid JSON"},
        {"not UTF-8", "{\"a\": \"\xff\"}", "not valid JSON"},
        {"an array", "[1, 2]", "not a JSON object"},
        {"null", "null", "not a JSON object"},
    };
    unsigned number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(path().parent_path());
        write_text(path(), c.content);
        // The temporary folder is shared by all cases, so backups from earlier rounds are still
        // there and the number goes up by one a round: 0 for "cut short", 4 for "null".
        const fs::path backup = invalid_file_path(path(), number++);
        SecretStore s = store();
        // The capture must exist before the check runs, or the record counted below would be
        // missed.
        test::ScopedLogCapture log;
        const std::optional<std::string> warning = s.check_at_start();
        ASSERT_TRUE(warning);
        EXPECT_EQ(*warning, "secrets file " + path().string() + " could not be used (" + c.reason +
                                "); it was moved to " + backup.string() +
                                " and the Discord webhook, the miner admin password and the pool worker password "
                                "must be entered again");
        ASSERT_EQ(log.records().size(), 1u);
        EXPECT_EQ(log.records()[0].level, LogLevel::Warning);
        EXPECT_EQ(log.records()[0].category, "warning");
        // The returned text and the logged text must be the same, so that a caller who shows the
        // warning and a reader of the log see one message.
        EXPECT_EQ(log.records()[0].message, *warning);
        EXPECT_EQ(read_text(backup), c.content);
        EXPECT_FALSE(fs::exists(path()));
        // Said once: the next look finds nothing, and the next save starts a new file.
        EXPECT_FALSE(s.check_at_start());
        s.set_pool_worker_password("x");
        EXPECT_EQ(store().get_pool_worker_password(), "x");
        EXPECT_FALSE(s.check_at_start());
        EXPECT_EQ(log.records().size(), 1u);
        fs::remove(path());
    }
}

TEST_F(SecretStoreFile, AGoodOrMissingFileIsNotSaidAtTheStart) {
    test::ScopedLogCapture log;
    // A missing file is the normal state before the first save. It gives no warning, and the check
    // must not create the file.
    EXPECT_FALSE(store().check_at_start());
    EXPECT_FALSE(fs::exists(path()));
    store().set_discord_webhook("https://discord.com/api/webhooks/1/a");
    const std::string file = read_text(path());
    EXPECT_FALSE(store().check_at_start());
    // The check must not rewrite a good file, so its bytes are compared and not just its values.
    EXPECT_EQ(read_text(path()), file);
    EXPECT_TRUE(log.records().empty());
}

// A read that fails for a reason of the system's (an I/O error, a lock another program
// holds) says nothing of the file: it is not damaged, so it is neither moved nor written
// over, and the secrets come back once it reads.
TEST_F(SecretStoreFile, AFileThatCannotBeReadIsSaidOnceAndNeitherMovedNorWrittenOver) {
    store().set_pool_worker_password("w0rker");
    // Keeps the exact bytes, so that the same file can be put back at the end to stand for a fault
    // that has passed.
    const std::string stored = read_text(path());
    fs::remove(path());
    test::make_unreadable_file(path());
    SecretStore s = store();
    test::ScopedLogCapture log;
    const std::optional<std::string> warning = s.check_at_start();
    ASSERT_TRUE(warning);
    EXPECT_EQ(*warning, "secrets file " + path().string() + " could not be read (" + test::UNREADABLE_FILE_REASON +
                            "); it is left as it is, the webhook and passwords stored in it read as empty and no "
                            "save replaces it until it can be read again");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"WARNING warning " + *warning}));
    EXPECT_EQ(s.get_pool_worker_password(), "");
    // Saving one secret means rewriting the file with the others in it. Without being able to read
    // them the store would drop them, so the setter has to raise.
    EXPECT_EQ(error_of([&] { s.set_discord_webhook("https://discord.com/api/webhooks/1/a"); }),
              "could not write secret store: secrets.json: " + std::string(test::UNREADABLE_FILE_REASON));
    EXPECT_TRUE(test::unreadable_file_untouched(path()));
    EXPECT_FALSE(fs::exists(invalid_file_path(path())));
    // Neither the read nor the refused save may repeat the warning given at the start.
    EXPECT_EQ(log.records().size(), 1u);
    // The fault passes: what the file held is there again.
    test::mend_unreadable_file(path(), stored);
    // The same store object is used, so a failed read must not be remembered as an empty file.
    EXPECT_EQ(s.get_pool_worker_password(), "w0rker");
}

TEST_F(SecretStoreFile, ReadErrorRaisesInsteadOfDroppingTheSecrets) {
    fs::create_directories(path());  // a folder where the file should be
    SecretStore s = store();
    EXPECT_EQ(s.get_discord_webhook(), "");
    const std::string message = error_of([&] { s.set_discord_webhook("x"); });
    EXPECT_TRUE(message.starts_with("could not write secret store: ")) << message;
    EXPECT_TRUE(fs::is_directory(path()));
    // Being moved aside is for files with bad content. A folder in the file's place has to stay
    // where it is and gets no backup name.
    EXPECT_FALSE(fs::exists(dir_ / "config/secrets.invalid.json"));
}

TEST_F(SecretStoreFile, WhatIsNoSecretsFileReadsEmptyWithOneWarningAndASaveReplacesIt) {
    constexpr std::uintmax_t LIMIT = platform::MAX_CONFIG_FILE_BYTES;
    for (const test::SpecialFile& special : test::special_files(LIMIT)) {
        SCOPED_TRACE(special.name);
        // The previous round may have left a folder or another special file at the path, so the
        // whole config folder is cleared and made again.
        fs::remove_all(dir_ / "config");
        fs::create_directories(path().parent_path());
        test::make_special_file(special, path(), LIMIT);
        SecretStore s = store();
        test::ScopedLogCapture log;
        // The look at the start gives the warning; the reads that follow add none.
        EXPECT_TRUE(s.check_at_start());
        EXPECT_EQ(s.get_discord_webhook(), "");
        EXPECT_EQ(s.get_pool_admin_password(), "");
        EXPECT_EQ(s.get_pool_worker_password(), "");
        const auto records = log.records();
        ASSERT_EQ(records.size(), 1u) << "one warning for the file, not one a read";
        EXPECT_EQ(records[0].level, LogLevel::Warning);
        EXPECT_NE(records[0].message.find(path().string()), std::string::npos) << records[0].message;
        EXPECT_NE(records[0].message.find(special.reason), std::string::npos) << records[0].message;
        // Looking and reading must leave the object as it was. Only the save further down may
        // replace it.
        EXPECT_TRUE(test::special_file_untouched(special, path(), LIMIT));
        EXPECT_FALSE(fs::exists(dir_ / "config/secrets.invalid.json"));
        // A folder is the one kind a save cannot put a file in place of, so there the setter
        // raises and the folder stays. The other kinds give way to a new secrets file.
        if (special.kind == test::SpecialFile::Kind::folder) {
            EXPECT_TRUE(
                error_of([&] { s.set_pool_worker_password("x"); }).starts_with("could not write secret store: "));
            EXPECT_TRUE(test::special_file_untouched(special, path(), LIMIT));
        } else {
            s.set_pool_worker_password("x");
            EXPECT_EQ(store().get_pool_worker_password(), "x");
        }
    }
}

TEST_F(SecretStoreFile, EverySetterRaisesWhenTheFolderIsAFile) {
    // With a plain file named "config", the folder for the secrets can neither be found nor
    // created, so every save must fail before it writes.
    write_text(dir_ / "config", "a file where the folder should be");
    SecretStore s = store();
    // The last call only clears a value that was not stored. It still has to raise, because
    // clearing writes the file too.
    const std::function<void()> setters[] = {
        [&] { s.set_discord_webhook("https://x"); },
        [&] { s.set_pool_admin_password("a"); },
        [&] { s.set_pool_worker_password("w"); },
        [&] { s.set(DISCORD_WEBHOOK_KEY, ""); },
    };
    for (const auto& setter : setters) {
        try {
            setter();
            ADD_FAILURE() << "no error";
        } catch (const SecretStoreError& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with("could not write secret store: ")) << e.what();
            EXPECT_THROW(std::rethrow_if_nested(e), std::filesystem::filesystem_error);
        }
    }
    EXPECT_EQ(read_text(dir_ / "config"), "a file where the folder should be");
    EXPECT_EQ(s.get_discord_webhook(), "");
}

// The older scheme, written the way the fallback always wrote it: XOR with the SHA-256 of
// the fixed tag, the login name, ":" and the host name.
std::string local_xor(std::string_view data, const std::string& login) {
    // The tag already ends in ":", so the login name follows it directly. The store must build the
    // same bytes from the environment and the host name, or the old values cannot be read.
    const std::string derivation = std::string(LOCAL_XOR_KEY_TAG) + login + ":" + platform::host_name();
    std::array<unsigned char, 32> key{};
    unsigned int size = 0;
    EVP_Digest(derivation.data(), derivation.size(), key.data(), &size, EVP_sha256(), nullptr);
    std::string out(data);
    // The key repeats every 32 bytes, so byte 32 would use key[0] again. XOR undoes itself, so the
    // same operation both hides and restores a value.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ static_cast<char>(key[i % 32]));
    return out;
}

TEST_F(SecretStoreFile, LocalXorValuesAreStillReadButNeverWritten) {
    // local_xor takes the tag from the same constant as the store, so a changed tag would still
    // agree on both sides. These two checks notice a change of its length or its ending.
    ASSERT_EQ(LOCAL_XOR_KEY_TAG.size(), 18u);
    ASSERT_EQ(LOCAL_XOR_KEY_TAG.back(), ':');
    const std::string secret = "https://discord.example/hook/\xc3\xa9";
    const std::string entry =
        "{\"scheme\": \"local-xor-v1\", \"value\": \"" + base64_encode(local_xor(secret, "miner")) + "\"}";
    fs::create_directories(path().parent_path());
    write_text(path(), "{\"discord_webhook_url\": " + entry + "}");
    {
        ScopedEnv logname("LOGNAME", "miner");
        EXPECT_EQ(store().get_discord_webhook(), secret);
    }
    {
        ScopedEnv logname("LOGNAME", "");  // empty: the next variable counts
        ScopedEnv user("USER", "miner");
        EXPECT_EQ(store().get_discord_webhook(), secret);
    }
    {
        ScopedEnv logname("LOGNAME", "someone-else");  // another key: other bytes, not this text
        // XOR carries no checksum, so a wrong key cannot be detected as such. The result may be
        // empty or other text, and the test can only ask that it is not the secret.
        EXPECT_NE(store().get_discord_webhook(), secret);
    }
    {
        ScopedEnv a("LOGNAME", nullptr), b("USER", nullptr), c("LNAME", nullptr), d("USERNAME", nullptr);
        EXPECT_EQ(store().get_discord_webhook(), "");  // no login name: no key
    }
    // The right login name has to be in place for the rest of the test, or the old entry could not
    // be read after the save below.
    ScopedEnv logname("LOGNAME", "miner");
    SecretStore s = store();
    s.set_pool_admin_password("new");
    EXPECT_EQ(s.get_discord_webhook(), secret);
    const Json data = parse_json(read_text(path())).value();
    EXPECT_EQ(data["discord_webhook_url"]["scheme"], "local-xor-v1");  // other entries stay as they were
    EXPECT_EQ(data["pool_admin_password"]["scheme"], "fake-v1");
    // Setting the value again protects it with the current layer, so the last trace of the old
    // scheme leaves the file.
    s.set_discord_webhook("rewritten");
    EXPECT_EQ(read_text(path()).find("local-xor-v1"), std::string::npos);
}

// ---- With the real protection layer of this platform ----

class SecretStoreUserKey : public ::testing::Test {
protected:
    // Each call makes a new protection object as well as a new store, so the key too has to come
    // from its file and not from memory.
    SecretStore store() const {
        return SecretStore(dir_ / "config/secrets.json", platform::make_user_key_protection(key_file()));
    }
    fs::path key_file() const { return dir_ / "home/.config/quillmont/secret-store.key"; }
    TempDir dir_;
};

TEST_F(SecretStoreUserKey, RoundTripAcrossObjectsAndProcesses) {
    store().set_pool_admin_password("hunter2");
    const std::string file = read_text(dir_ / "config/secrets.json");
    EXPECT_NE(file.find("\"scheme\": \"user-key-v1\""), std::string::npos);
    // The secret must not stand in the file as plain text.
    EXPECT_EQ(file.find("hunter2"), std::string::npos);
    EXPECT_EQ(mode_of(dir_ / "config/secrets.json"), 0600u);
    EXPECT_EQ(mode_of(key_file()), 0600u);
    EXPECT_EQ(store().get_pool_admin_password(), "hunter2");

    // The child must end with _exit. If it returned from the test, it would go on as a second test
    // run and its TempDir would clear away the folder the parent still needs.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A new process: reads the first value and adds one of its own.
        bool ok = store().get_pool_admin_password() == "hunter2";
        // A failed expectation in the child would not reach the parent, so the result travels in
        // the exit status. An exception is caught for the same reason and must not unwind into the
        // test framework.
        try {
            store().set_pool_worker_password("from the child");
        } catch (...) {
            ok = false;
        }
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status means something only if the child ended by itself, so this is asked before
    // it is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(store().get_pool_worker_password(), "from the child");
}

TEST_F(SecretStoreUserKey, ChangedValueReadsAsEmpty) {
    store().set_pool_admin_password("hunter2");
    const fs::path file = dir_ / "config/secrets.json";
    Json data = parse_json(read_text(file)).value();
    std::string sealed = base64_decode(data["pool_admin_password"]["value"].get<std::string>()).value();
    for (const std::size_t at : {std::size_t{0}, std::size_t{12}, sealed.size() - 1}) {  // nonce, text, tag
        std::string changed = sealed;
        // Flips a single bit. The value must be refused wherever the change is, and not come back
        // as slightly different text.
        changed[at] = static_cast<char>(changed[at] ^ 0x20);
        data["pool_admin_password"]["value"] = base64_encode(changed);
        write_text(file, json_text(data));
        EXPECT_EQ(store().get_pool_admin_password(), "") << at;
    }
    // Puts the untouched bytes back through the same steps. That the value reads again shows the
    // empty results came from the flipped bits and not from rewriting the file.
    data["pool_admin_password"]["value"] = base64_encode(sealed);
    write_text(file, json_text(data));
    EXPECT_EQ(store().get_pool_admin_password(), "hunter2");
}

TEST_F(SecretStoreUserKey, LostKeyMakesOldValuesEmptyNotErrors) {
    store().set_discord_webhook("https://x");
    fs::remove(key_file());
    EXPECT_EQ(store().get_discord_webhook(), "");
    EXPECT_FALSE(fs::exists(key_file()));   // reading never makes a key
    store().set_pool_worker_password("w");  // a new key for new values
    EXPECT_TRUE(fs::exists(key_file()));
    EXPECT_EQ(store().get_pool_worker_password(), "w");
    // The new key does not open what the lost one sealed, so the webhook stays empty although
    // there is a key again.
    EXPECT_EQ(store().get_discord_webhook(), "");
}

TEST_F(SecretStoreUserKey, DamagedKeyIsSetAsideAndANewOneMade) {
    store().set_discord_webhook("https://old");
    test::write_text(key_file(), "not 32 bytes");
    fs::path aside = key_file();
    // The += of a path adds to the file name without a separator, which gives
    // "secret-store.key.damaged" in the same folder.
    aside += ".damaged";
    // A backup from an earlier damage is already there. The newly damaged key takes its place, as
    // the check after the save shows.
    test::write_text(aside, "an older damaged key");
    EXPECT_EQ(store().get_discord_webhook(), "");  // reading never repairs anything
    EXPECT_EQ(test::read_text(key_file()), "not 32 bytes");

    test::ScopedLogCapture log;
    store().set_pool_worker_password("new");
    EXPECT_EQ(test::read_text(aside), "not 32 bytes");
    EXPECT_EQ(fs::file_size(key_file()), 32u);
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::Warning);
    EXPECT_EQ(records[0].category, "warning");
    EXPECT_NE(records[0].message.find(key_file().string()), std::string::npos) << records[0].message;
    EXPECT_NE(records[0].message.find(aside.string()), std::string::npos) << records[0].message;
    // The stored password is the word "new", which the warning itself uses in "new key". Both
    // searches ending at the same place means that the first "new" belongs to that phrase and is
    // not the password.
    EXPECT_EQ(records[0].message.find("new"), records[0].message.find("new key")) << "no secret in the log";

    EXPECT_EQ(store().get_pool_worker_password(), "new");
    EXPECT_EQ(store().get_discord_webhook(), "");  // stored under the old key: enter it again
    store().set_discord_webhook("https://again");
    EXPECT_EQ(store().get_discord_webhook(), "https://again");
    EXPECT_EQ(log.records().size(), 1u);
}

// A cut key is said when the program starts, with where it went, as a damaged secrets file
// is, and not only at some later save.
TEST_F(SecretStoreUserKey, ACutKeyIsSetAsideAndSaidAtTheStart) {
    store().set_discord_webhook("https://old");
    const std::string key = test::read_text(key_file());
    // Half of a 32-byte key is 16 bytes, a size that can only be a damaged key.
    test::write_text(key_file(), key.substr(0, key.size() / 2));
    fs::path aside = key_file();
    aside += ".damaged";
    SecretStore s = store();
    test::ScopedLogCapture log;
    const std::optional<std::string> warning = s.check_at_start();
    ASSERT_TRUE(warning);
    EXPECT_EQ(*warning, "the secret key " + key_file().string() + " was damaged; it was moved to " + aside.string() +
                            " and a new key is made (secrets stored under the old key must be entered again)");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"WARNING warning " + *warning}));
    EXPECT_EQ(test::read_text(aside), key.substr(0, key.size() / 2));
    // The check only moves the cut key away. The new one is made by the next save, so the path is
    // empty in between.
    EXPECT_FALSE(fs::exists(key_file()));
    // Said once: the next look and the next save find nothing more to say.
    EXPECT_FALSE(s.check_at_start());
    s.set_pool_worker_password("new");
    EXPECT_EQ(fs::file_size(key_file()), 32u);
    EXPECT_EQ(s.get_pool_worker_password(), "new");
    EXPECT_EQ(log.records().size(), 1u);
}

TEST_F(SecretStoreUserKey, KeyThatIsNoRegularFileIsNeitherReadNorMoved) {
    store().set_discord_webhook("https://hook");
    fs::path aside = key_file();
    aside += ".damaged";
    for (const test::SpecialFile& special : test::special_files(platform::MAX_CONFIG_FILE_BYTES)) {
        // A key of the wrong size is a damaged key, recovered from; only the other kinds are refused.
        if (special.kind == test::SpecialFile::Kind::oversized) continue;
        SCOPED_TRACE(special.name);
        // The key may be a folder or another special file left by the previous round, so
        // remove_all is used and not remove.
        fs::remove_all(key_file());
        test::make_special_file(special, key_file(), 0);
        SecretStore s = store();
        test::ScopedLogCapture log;
        EXPECT_EQ(s.get_discord_webhook(), "");
        // The second read through the same store must add no second warning, which the count below
        // confirms.
        EXPECT_EQ(s.get_discord_webhook(), "");
        const auto records = log.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_NE(records[0].message.find(key_file().string()), std::string::npos) << records[0].message;
        EXPECT_NE(records[0].message.find(special.reason), std::string::npos) << records[0].message;
        const std::string before = test::read_text(dir_ / "config/secrets.json");
        // Protecting the new value needs the key, so the save breaks off there and secrets.json
        // must keep its old bytes.
        const std::string error = error_of([&] { s.set_pool_worker_password("new"); });
        EXPECT_EQ(error, "could not write secret store: " + key_file().string() + ": " + special.reason);
        EXPECT_EQ(test::read_text(dir_ / "config/secrets.json"), before);
        EXPECT_TRUE(test::special_file_untouched(special, key_file(), 0));
        EXPECT_FALSE(fs::exists(aside));
    }
}

// Temporaries of a file, in the file's folder.
std::vector<std::string> temporaries_of(const fs::path& file) {
    std::vector<std::string> names;
    // With an error code, a folder that cannot be opened gives an empty range instead of an
    // exception, and the list comes back empty.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(file.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        // Matches names such as ".secrets.json.123-0-abc.tmp" for secrets.json. The dot after the
        // file name keeps temporaries of files with a longer name out.
        if (name.starts_with("." + file.filename().string() + ".") && name.ends_with(".tmp")) names.push_back(name);
    }
    return names;
}

TEST_F(SecretStoreUserKey, InterruptedSavesNeverLoseAValueNorLeaveTemporaries) {
    const fs::path file = dir_ / "config/secrets.json";
    const auto value = [](std::uint64_t n) { return "secret-" + std::to_string(n); };
    // Stores a first value before any writer is killed, so an empty read later can only mean a
    // loss.
    store().set_pool_worker_password(value(0));
    std::uint64_t last = 0;
    test::kill_while_saving(
        {}, [&](std::uint64_t n) { store().set_pool_worker_password(value(n)); },
        [&] {
            const std::string read = store().get_pool_worker_password();
            ASSERT_TRUE(read.starts_with("secret-")) << "the value was lost: '" << read << "'";
            // Skips the seven characters of "secret-", so "secret-41" gives 41.
            const std::uint64_t n = std::stoull(read.substr(7));
            // The same number may be read again when a writer died before it finished a save, so
            // equal is allowed and only a smaller one is an error.
            EXPECT_GE(n, last) << "an older value came back";
            last = n;
            ASSERT_FALSE(fs::exists(invalid_file_path(file))) << "a complete file was moved aside";
        });

    // Writers killed while making the key: a key is whole or absent, never damaged.
    const auto protection = platform::make_user_key_protection(key_file());
    test::kill_while_saving(
        {.rounds = 50},
        [&](std::uint64_t) {
            // An existing key would simply be used again. Removing it makes each call create one,
            // which is the moment the kill is meant to hit.
            fs::remove(key_file());
            (void)protection->protect("x");
        },
        [&] {
            // The key may rightly be absent if the writer died between the removal and the new
            // key. file_size would throw on a missing file, so this is asked first.
            if (fs::exists(key_file())) {
                ASSERT_EQ(fs::file_size(key_file()), 32u);
            }
        });

    // Whatever the kills left, plus one leftover of a dead writer in each folder for sure: the
    // next process to save clears them.
    const std::string dead = std::to_string(test::dead_process_id());
    test::write_text(file.parent_path() / (".secrets.json." + dead + "-0-abc.tmp"), "{");
    test::write_text(key_file().parent_path() / (".secret-store.key." + dead + "-0.tmp"), "half a key");
    // One save must clear both folders, the one of the secrets file and the one of the key.
    EXPECT_TRUE(test::run_in_new_process([&] { store().set_pool_worker_password("after"); }));
    EXPECT_EQ(store().get_pool_worker_password(), "after");
    EXPECT_EQ(temporaries_of(file), std::vector<std::string>{});
    EXPECT_EQ(temporaries_of(key_file()), std::vector<std::string>{});
}

TEST(SecretStoreFuzzSeeds, EverySeedKeepsTheInvariants) {
    const fs::path corpus = fs::path(QUILLMONT_TEST_DATA_DIR) / "../../fuzz/corpus/secret_store";
    TempDir dir;
    std::size_t seeds = 0;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        // The seeds run here as an ordinary test, so a broken invariant shows up without a fuzzing
        // run. The path in the message names the seed.
        EXPECT_NO_THROW(fuzz::exercise_secret_store(test::read_text(entry.path()), dir / "store")) << entry.path();
        ++seeds;
    }
    // An empty or wrongly located corpus would let the loop pass without testing a thing, so a
    // minimum number of seeds is required.
    EXPECT_GE(seeds, 6u);
    // The seed with a good key and three secrets reads them all.
    const auto input = fuzz::split_secret_store_input(test::read_text(corpus / "three-secrets"));
    // Both parts are optional in a fuzz input, so they must be present before they are
    // dereferenced below.
    ASSERT_TRUE(input.key && input.secrets);
    test::write_text(dir / "key", *input.key);
    test::write_text(dir / "secrets.json", *input.secrets);
    // Reads the seed through the ordinary getters, which shows that its key and secrets belong
    // together and that the corpus holds an input that gets past decryption.
    const SecretStore store(dir / "secrets.json", platform::make_user_key_protection(dir / "key"));
    EXPECT_EQ(store.get_discord_webhook(), "https://discord.example/api/webhooks/1/abc");
    EXPECT_EQ(store.get_pool_admin_password(), "admin \xC3\xA9");
    EXPECT_EQ(store.get_pool_worker_password(), "worker");
}

}  // namespace
}  // namespace quillmont
