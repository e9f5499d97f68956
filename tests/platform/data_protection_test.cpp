/*
 * Checks the sealing of values under a key kept in a per-user file, and the choice of that file's
 * default path. The fixture gives each test a temporary folder and builds protection objects on
 * one key path inside it, so separate objects share a key only through the file on disk. The first
 * protect makes the key and its folders, while unprotect only reads. The tests then change the
 * sealed bytes, the key file and the environment variables that place it.
 */
#include "platform/data_protection.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/test_paths.hpp"

namespace quillmont::platform {
namespace {

using test::ScopedEnv;
namespace fs = std::filesystem;
using test::TempDir;

unsigned mode_of(const fs::path& path) {
    // The struct keyword is needed because stat is also the name of the function called below.
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask drops the file type bits: a regular file's 0100600 becomes 0600.
    return st.st_mode & 0777u;
}

class UserKeyLayer : public ::testing::Test {
protected:
    fs::path key_file() const { return dir_ / "xdg/quillmont/secret-store.key"; }
    std::shared_ptr<const DataProtection> layer() const { return make_user_key_protection(key_file()); }
    TempDir dir_;
};

TEST_F(UserKeyLayer, RoundTripsWithAFreshNoncePerValue) {
    const auto protection = layer();
    EXPECT_EQ(protection->scheme(), "user-key-v1");
    // The last value passes its length, 10, because construction from the pointer alone would stop
    // at the NUL and leave "nul".
    const std::string values[] = {
        "", "x", "hunter2", "caf\xc3\xa9 \xf0\x9f\x98\x80", std::string(100000, 'a'), std::string("nul\0inside", 10)};
    for (const std::string& value : values) {
        const std::string sealed = protection->protect(value);
        EXPECT_EQ(sealed.size(), value.size() + 28);  // nonce and tag around the bytes
        // An empty string is found in any string, and a very short one could turn up in the sealed
        // bytes by chance, so only longer values are searched for.
        if (value.size() > 4) {
            EXPECT_EQ(sealed.find(value), std::string::npos);
        }
        EXPECT_EQ(layer()->unprotect(sealed), value);  // another object, same key file
    }
    EXPECT_NE(protection->protect("same"), protection->protect("same"));
}

TEST_F(UserKeyLayer, KeyIsCreatedPrivateOnFirstProtectOnly) {
    const auto protection = layer();
    // Forty bytes are more than the 28 of nonce and tag, so the input is not wrong by its length
    // alone.
    EXPECT_THROW(protection->unprotect(std::string(40, 'x')), std::exception);
    EXPECT_FALSE(fs::exists(key_file().parent_path()));  // reading never makes a key
    const std::string sealed = protection->protect("secret");
    EXPECT_EQ(fs::file_size(key_file()), 32u);
    EXPECT_EQ(mode_of(key_file()), 0600u);
    EXPECT_EQ(mode_of(key_file().parent_path()), 0700u);
    EXPECT_EQ(mode_of(key_file().parent_path().parent_path()), 0700u);
    const std::string key_before = test::read_text(key_file());
    protection->protect("again");
    EXPECT_EQ(test::read_text(key_file()), key_before);  // made once, then reused
    EXPECT_EQ(protection->unprotect(sealed), "secret");
}

TEST_F(UserKeyLayer, ChangedBytesOrAnotherKeyFail) {
    const auto protection = layer();
    // The 14 bytes seal to 42, and the offsets below hit the first and last byte of each part: 0
    // and 11 for the nonce, 12 and 25 for the ciphertext, 26 and 41 for the tag.
    const std::string sealed = protection->protect("a secret value");
    // Nonce, ciphertext and tag: a change anywhere is caught.
    for (const std::size_t at : {std::size_t{0}, std::size_t{11}, std::size_t{12}, sealed.size() - 17,
                                 sealed.size() - 16, sealed.size() - 1}) {
        std::string changed = sealed;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        EXPECT_THROW(protection->unprotect(changed), std::exception) << at;
    }
    // Each shorter prefix must throw as well, including those under 28 bytes that cannot even hold
    // a nonce and a tag.
    for (std::size_t length = 0; length < sealed.size(); ++length)
        EXPECT_THROW(protection->unprotect(sealed.substr(0, length)), std::exception) << length;

    const auto other = make_user_key_protection(dir_ / "other/key");
    // This call is needed for the key file it makes; without it the next line would throw for a
    // missing key and prove nothing about a different one.
    other->protect("makes the other key");
    EXPECT_THROW(other->unprotect(sealed), std::exception);
}

TEST_F(UserKeyLayer, DamagedOrUnreachableKeyFailsWithoutBeingReplaced) {
    fs::create_directories(key_file().parent_path());
    test::write_text(key_file(), "short");
    // A key of the wrong length must stay as it is: a fresh one in its place could not open values
    // sealed under the old one.
    EXPECT_THROW(layer()->protect("x"), DamagedKeyError);
    EXPECT_EQ(test::read_text(key_file()), "short");

    test::write_text(dir_ / "file", "a file where the key folder should be");
    const auto blocked = make_user_key_protection(dir_ / "file/quillmont/secret-store.key");
    EXPECT_THROW(blocked->protect("x"), std::system_error);
    EXPECT_THROW(make_user_key_protection({})->protect("x"), std::runtime_error);
}

TEST_F(UserKeyLayer, DamagedKeyIsSetAsideOnlyWhileItIsStillDamaged) {
    fs::path aside = key_file();
    // The += appends to the file name itself, giving secret-store.key.damaged beside the key; /=
    // would name an entry below it.
    aside += ".damaged";
    fs::create_directories(key_file().parent_path());
    test::write_text(aside, "an older damaged key");
    // An empty file and the two lengths on either side of the valid 32 bytes.
    for (const std::string& damaged : {std::string(), std::string(31, 'k'), std::string(33, 'k')}) {
        SCOPED_TRACE(damaged.size());
        test::write_text(key_file(), damaged);
        EXPECT_EQ(set_aside_damaged_key(key_file()), aside);
        EXPECT_EQ(test::read_text(aside), damaged);  // the older one is replaced
        EXPECT_FALSE(fs::exists(key_file()));
    }
    // Another writer made a good key in the meantime, or the key is gone: nothing moves.
    layer()->protect("makes a key");
    const std::string good = test::read_text(key_file());
    EXPECT_EQ(set_aside_damaged_key(key_file()), std::nullopt);
    EXPECT_EQ(test::read_text(key_file()), good);
    fs::remove(key_file());
    EXPECT_EQ(set_aside_damaged_key(key_file()), std::nullopt);
}

TEST(UserKeyPath, UserConfigurationFolderNeverTheProgramFolder) {
    // HOME stays the same throughout, so each result shows whether XDG_CONFIG_HOME was used or
    // passed over.
    ScopedEnv home("HOME", "/home/miner");
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "/srv/conf");
        EXPECT_EQ(default_user_key_path(), fs::path("/srv/conf/quillmont/secret-store.key"));
    }
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "relative/conf");  // must be absolute to count
        EXPECT_EQ(default_user_key_path(), fs::path("/home/miner/.config/quillmont/secret-store.key"));
    }
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(default_user_key_path(), fs::path("/home/miner/.config/quillmont/secret-store.key"));
    EXPECT_EQ(user_data_protection()->scheme(), USER_KEY_SCHEME);
}

}  // namespace
}  // namespace quillmont::platform
