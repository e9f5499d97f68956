#pragma once
// The credentials the user types into the window (Discord webhook, miner admin password,
// pool worker password), kept out of the settings file in config/secrets.json, each value
// protected for the current user by the platform's data-protection layer. The file is the
// only state: every read parses it afresh, every change rewrites it whole and atomically.
// Reading never fails (a missing or damaged secret is empty text); writing raises
// SecretStoreError, whose message names secrets.json and the system's reason. Nothing here
// logs or shows a secret; a secrets file or key that is no regular file (a FIFO, a device)
// or is far too big is not read, and that is logged once; a damaged secrets file or key, or
// a secrets file that cannot be read, is said once at the start (check_at_start).
// Used from the window's thread; one object per caller, no lock.

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "foundation/config.hpp"

namespace quillmont {

namespace platform {
class DataProtection;
class RefusedFileError;
}  // namespace platform

inline constexpr std::string_view DISCORD_WEBHOOK_KEY = "discord_webhook_url";
inline constexpr std::string_view POOL_ADMIN_PASSWORD_KEY = "pool_admin_password";
inline constexpr std::string_view POOL_WORKER_PASSWORD_KEY = "pool_worker_password";

// Values of the older fallback scheme ("local-xor-v1") are still read, never written: it
// keyed the bytes only by names anyone on the machine can see. This is the fixed head of
// its key derivation text.
inline constexpr std::string_view LOCAL_XOR_SCHEME = "local-xor-v1";
inline constexpr std::string_view LOCAL_XOR_KEY_TAG = "quillmont-secrets:";

// "could not write secret store: " and the reason; the cause is attached as a nested exception.
class SecretStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SecretStore {
public:
    explicit SecretStore(std::filesystem::path path = SECRETS_PATH());
    // With another protection layer (tests use a fake one).
    SecretStore(std::filesystem::path path, std::shared_ptr<const platform::DataProtection> protection);

    const std::filesystem::path& path() const { return path_; }

    // The secret stored under `key`, or "" when there is none or it cannot be decoded.
    std::string get(std::string_view key) const;
    // Stores `value` (as given, blanks kept) or removes the entry when `value` is empty,
    // then rewrites the file. Throws SecretStoreError and leaves the file as it was when the
    // file cannot be read, the value cannot be protected, or the file cannot be written.
    void set(std::string_view key, std::string_view value);

    // The named entries; the setters trim Unicode white space first, so blanks only clear.
    std::string get_discord_webhook() const { return get(DISCORD_WEBHOOK_KEY); }
    void set_discord_webhook(std::string_view webhook_url);
    std::string get_pool_admin_password() const { return get(POOL_ADMIN_PASSWORD_KEY); }
    void set_pool_admin_password(std::string_view password);
    std::string get_pool_worker_password() const { return get(POOL_WORKER_PASSWORD_KEY); }
    void set_pool_worker_password(std::string_view password);

    // Once, at the start, after the log reaches the window's console: a damaged secrets file
    // (not JSON, cut short, not a JSON object) is moved aside under the first free
    // ".invalid.json" name, as a damaged settings file is, and one warning names it, the
    // reason, the backup and that the webhook and passwords must be entered again. A file
    // that cannot be read for another reason (an I/O error, a lock another program holds)
    // stays as it is, with one warning; no save replaces it while it cannot be read. A
    // damaged key of the protection layer is set aside now, with a warning naming its
    // backup, as a save would. A path holding no regular file is warned about as a read
    // would be. The warnings logged (one a line), or none when all is fine or not there.
    std::optional<std::string> check_at_start() const;

private:
    std::optional<std::string> check_file_at_start() const;
    std::optional<std::string> check_key_at_start() const;
    // Logs the warning for a refused file unless it was the last one logged; the warning, or
    // none when it had been said.
    std::optional<std::string> report_refusal(const platform::RefusedFileError& refused) const;

    std::filesystem::path path_;
    std::shared_ptr<const platform::DataProtection> protection_;
    // The refusal last warned about.
    mutable std::string reported_refusal_;
};

}  // namespace quillmont
