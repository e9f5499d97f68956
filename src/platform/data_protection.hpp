#pragma once
// Protection of small secrets at rest for the current user, one layer per platform:
// the Windows data-protection service (data_protection_win.cpp) or, elsewhere, AES-256-GCM
// under a random key kept in the user's own configuration folder (data_protection_posix.cpp).
// Layers keep no state between calls and may be used from any thread. This header is all
// the Windows branch sees besides the Windows headers, so it stays free of other libraries.

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace quillmont::platform {

inline constexpr std::string_view DPAPI_SCHEME = "dpapi-v1";
inline constexpr std::string_view USER_KEY_SCHEME = "user-key-v1";

class DataProtection {
public:
    virtual ~DataProtection() = default;
    // The tag stored beside every value this layer protected.
    virtual std::string_view scheme() const = 0;
    // Throws (std::system_error for operating-system failures) when it cannot protect.
    virtual std::string protect(std::string_view plaintext) const = 0;
    // Throws when the bytes were not protected by this layer for this user or were changed.
    virtual std::string unprotect(std::string_view protected_bytes) const = 0;
    // The file that holds this layer's key; empty for a layer that keeps none of its own.
    virtual std::filesystem::path key_file() const { return {}; }
};

// The layer of this platform for the current user. Touches no file until it is used.
std::shared_ptr<const DataProtection> user_data_protection();

// The computer's network (host) name; empty when the system cannot tell.
std::string host_name();

#ifndef _WIN32
// The key file exists but holds no key (it has the wrong size). protect and unprotect
// throw it; a lost key is recovered only by moving the damaged one aside.
class DamagedKeyError : public std::runtime_error {
public:
    DamagedKeyError(const std::string& what, std::filesystem::path key_file)
        : std::runtime_error(what), key_file_(std::move(key_file)) {}
    const std::filesystem::path& key_file() const { return key_file_; }

private:
    std::filesystem::path key_file_;
};

inline constexpr std::string_view DAMAGED_KEY_SUFFIX = ".damaged";

// Moves a damaged key file to "<key file>.damaged", replacing an older one, so that the
// next protect makes a new key. Nothing is moved when the file is gone or has become a good
// key meanwhile (another writer got there first): nullopt then. Throws std::system_error
// when the move fails.
std::optional<std::filesystem::path> set_aside_damaged_key(const std::filesystem::path& key_file);

// $XDG_CONFIG_HOME/quillmont/secret-store.key, else ~/.config/quillmont/secret-store.key;
// empty when the user has no home folder.
std::filesystem::path default_user_key_path();
// AES-256-GCM under the 32-byte key in `key_file`. The key is created (file 0600, folder
// 0700) on the first protect; a missing key makes unprotect fail, never creates one. A key
// file that is no regular file (a FIFO, a device, a folder) is never read: both calls throw
// RefusedFileError (platform/file_system.hpp), and nothing replaces it.
std::shared_ptr<const DataProtection> make_user_key_protection(std::filesystem::path key_file);
#endif

}  // namespace quillmont::platform
