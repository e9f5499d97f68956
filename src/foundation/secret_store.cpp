#include "foundation/secret_store.hpp"

#include <array>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <system_error>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <fmt/format.h>

#include "common/base64.hpp"
#include "common/file_errors.hpp"
#include "common/json_file.hpp"
#include "common/text.hpp"
#include "foundation/logger.hpp"
#include "platform/data_protection.hpp"
#include "platform/file_system.hpp"

namespace quillmont {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWriteError = "could not write secret store: ";
constexpr auto kFileMode = fs::perms::owner_read | fs::perms::owner_write;

// What the owner must do again once the file's secrets are lost.
constexpr std::string_view kEnterAgain =
    "the Discord webhook, the miner admin password and the pool worker password must be entered again";

// The reason as the operating system or the protection layer gave it, without the
// library's own "filesystem error: " head.
std::string reason_of(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return file_error_reason(error);
    std::string_view text = error.what();
    constexpr std::string_view kLibraryHead = "filesystem error: ";
    if (text.starts_with(kLibraryHead)) text.remove_prefix(kLibraryHead.size());
    return std::string(text);
}

// Call inside a catch block only: the exception being handled becomes the cause.
[[noreturn]] void raise_write_error(const std::string& reason) {
    std::throw_with_nested(SecretStoreError(std::string(kWriteError) + reason));
}

std::optional<std::string> login_name() {
    for (const char* variable : {"LOGNAME", "USER", "LNAME", "USERNAME"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return std::string(value);
    }
    return std::nullopt;
}

// The older fallback, its own inverse: XOR with the SHA-256 of the tag, the login name, ":"
// and the host name. Without a login name there is no key, and nothing can be read.
std::optional<std::string> xor_bytes(std::string_view data) {
    const std::optional<std::string> login = login_name();
    if (!login) return std::nullopt;
    const std::string derivation = std::string(LOCAL_XOR_KEY_TAG) + *login + ":" + platform::host_name();
    std::array<unsigned char, 32> key{};
    unsigned int key_size = 0;
    if (EVP_Digest(derivation.data(), derivation.size(), key.data(), &key_size, EVP_sha256(), nullptr) != 1 ||
        key_size != key.size())
        return std::nullopt;
    std::string out(data);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(static_cast<unsigned char>(out[i]) ^ key[i % key.size()]);
    OPENSSL_cleanse(key.data(), key.size());
    return out;
}

std::optional<std::string> decrypt_payload(const Json& payload, const platform::DataProtection& protection) {
    const auto scheme = payload.find("scheme");
    const auto value = payload.find("value");
    if (scheme == payload.end() || value == payload.end() || !scheme->is_string() || !value->is_string())
        return std::nullopt;
    const std::optional<std::string> bytes = base64_decode(value->get_ref<const std::string&>());
    if (!bytes) return std::nullopt;
    const std::string& tag = scheme->get_ref<const std::string&>();
    std::optional<std::string> data;
    if (tag == protection.scheme())
        data = protection.unprotect(*bytes);
    else if (tag == LOCAL_XOR_SCHEME)
        data = xor_bytes(*bytes);
    if (!data || !is_valid_utf8(*data)) return std::nullopt;
    return data;
}

// The file's object, for reading: a missing file or one that is not a JSON object is no
// object. Read errors throw; the caller treats them the same way.
std::optional<Json> read_object(const fs::path& path) {
    const std::optional<std::string> bytes = platform::read_regular_file(path, platform::MAX_CONFIG_FILE_BYTES);
    if (!bytes) return std::nullopt;
    std::optional<Json> data = parse_json(*bytes);
    if (!data || !data->is_object()) return std::nullopt;
    return data;
}

// The file's object, for a change. A read error throws rather than passing for an empty
// store, which would drop every stored secret on the rewrite; a file that is not a JSON
// object is moved aside first, so what it held stays on disk. What lies at the path but is
// no secrets file (a FIFO, a device, a file far too big) holds no secret of ours: the
// rewrite replaces it.
Json read_object_for_update(const fs::path& path) {
    std::optional<std::string> bytes;
    try {
        bytes = platform::read_regular_file(path, platform::MAX_CONFIG_FILE_BYTES);
    } catch (const platform::RefusedFileError&) {
        return Json::object();
    }
    if (!bytes) return Json::object();
    std::optional<Json> data = parse_json(*bytes);
    if (data && data->is_object()) return std::move(*data);
    std::error_code ec;
    if (!move_aside(path, ec))
        throw SecretStoreError(fmt::format("{}{} is damaged and could not be moved aside: {}", kWriteError,
                                           path.filename().string(), ec.message()));
    return Json::object();
}

// What the look at the start found in the file at `path`.
struct FileCheck {
    enum class Outcome { fine, unread, damaged } outcome = Outcome::fine;
    std::string reason;
};

// Whether the file at `path` holds secrets the store can read: fine (or not there), damaged
// by its content, or unread for another reason (an I/O error, a lock another program holds),
// which says nothing of the file. A refused file is thrown as it is.
FileCheck check_file(const fs::path& path) {
    std::optional<std::string> bytes;
    try {
        bytes = platform::read_regular_file(path, platform::MAX_CONFIG_FILE_BYTES);
    } catch (const platform::RefusedFileError&) {
        throw;
    } catch (const std::exception& error) {
        return {FileCheck::Outcome::unread, file_error_reason(error)};
    }
    if (!bytes) return {};
    const std::optional<Json> data = parse_json(*bytes);
    if (!data) return {FileCheck::Outcome::damaged, std::string(NOT_JSON_REASON)};
    if (!data->is_object()) return {FileCheck::Outcome::damaged, "not a JSON object"};
    return {};
}

// The words of a damaged key set aside, at the start or at a save that met it.
std::string key_set_aside_warning(const fs::path& key_file, const fs::path& aside) {
    return fmt::format(
        "the secret key {} was damaged; it was moved to {} and a new key is made (secrets stored under the old "
        "key must be entered again)",
        key_file.string(), aside.string());
}

// A damaged key would make every later save fail until the user found and deleted it by
// hand; a lost key only costs the secrets stored under it, so the damaged one is set aside
// and the next protect makes a new one.
std::string protect_with_recovery(const platform::DataProtection& protection, std::string_view value) {
#ifndef _WIN32
    try {
        return protection.protect(value);
    } catch (const platform::DamagedKeyError& damaged) {
        if (const std::optional<fs::path> aside = platform::set_aside_damaged_key(damaged.key_file()))
            get_logger().warning(Category{CATEGORY_WARNING}, "%s", key_set_aside_warning(damaged.key_file(), *aside));
    }
#endif
    return protection.protect(value);
}

}  // namespace

SecretStore::SecretStore(fs::path path) : SecretStore(std::move(path), platform::user_data_protection()) {}

SecretStore::SecretStore(fs::path path, std::shared_ptr<const platform::DataProtection> protection)
    : path_(std::move(path)), protection_(protection ? std::move(protection) : platform::user_data_protection()) {}

std::string SecretStore::get(std::string_view key) const {
    // Reading never fails: an unreadable file or undecodable entry is no secret.
    try {
        const std::optional<Json> data = read_object(path_);
        if (!data) return {};
        const auto member = data->find(std::string(key));
        if (member == data->end() || !member->is_object()) return {};
        return decrypt_payload(*member, *protection_).value_or(std::string());
    } catch (const platform::RefusedFileError& refused) {
        report_refusal(refused);
        return {};
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<std::string> SecretStore::check_at_start() const {
    std::optional<std::string> said = check_file_at_start();
    if (std::optional<std::string> key = check_key_at_start()) said = said ? *said + "\n" + *key : *key;
    return said;
}

std::optional<std::string> SecretStore::check_file_at_start() const {
    FileCheck check;
    try {
        check = check_file(path_);
    } catch (const platform::RefusedFileError& refused) {
        return report_refusal(refused);
    }
    if (check.outcome == FileCheck::Outcome::fine) return std::nullopt;
    if (check.outcome == FileCheck::Outcome::unread) {
        // The file may well be fine: it stays, and no save replaces it while it cannot be read.
        const std::string warning = fmt::format(
            "secrets file {} could not be read ({}); it is left as it is, the webhook and passwords stored in it "
            "read as empty and no save replaces it until it can be read again",
            path_.string(), check.reason);
        get_logger().warning(Category{CATEGORY_WARNING}, "%s", warning);
        return warning;
    }
    // Kept for the owner under the first free backup name, as a damaged settings file is;
    // the next save then starts a new file.
    std::error_code move_error;
    const std::optional<fs::path> backup = move_aside(path_, move_error);
    const std::string warning = damaged_file_text("secrets", path_, check.reason, backup, move_error, kEnterAgain);
    get_logger().warning(Category{CATEGORY_WARNING}, "%s", warning);
    return warning;
}

std::optional<std::string> SecretStore::check_key_at_start() const {
#ifndef _WIN32
    // A damaged key is set aside now, as the next save would, so the owner hears of it
    // when the program starts and not at some later save.
    const fs::path key_file = protection_->key_file();
    if (key_file.empty()) return std::nullopt;
    try {
        const std::optional<fs::path> aside = platform::set_aside_damaged_key(key_file);
        if (!aside) return std::nullopt;
        std::string warning = key_set_aside_warning(key_file, *aside);
        get_logger().warning(Category{CATEGORY_WARNING}, "%s", warning);
        return warning;
    } catch (const platform::RefusedFileError& refused) {
        return report_refusal(refused);
    } catch (const std::exception& error) {
        // Not read, or not moved: the key's own error names it and gives the system's reason.
        std::string warning = fmt::format("{}; the secrets stored under it read as empty", error.what());
        get_logger().warning(Category{CATEGORY_WARNING}, "%s", warning);
        return warning;
    }
#else
    return std::nullopt;
#endif
}

std::optional<std::string> SecretStore::report_refusal(const platform::RefusedFileError& refused) const {
    // Every secret the window reads meets the same file: one warning for it, not one a read.
    if (reported_refusal_ == refused.what()) return std::nullopt;
    reported_refusal_ = refused.what();
    const std::string warning =
        refused.path() == path_
            ? fmt::format(
                  "secrets file {} was not read: {}; every secret reads as empty until the next save "
                  "replaces the file",
                  refused.path().string(), refused.reason())
            : fmt::format("secret key {} was not read: {}; the secrets stored under it read as empty",
                          refused.path().string(), refused.reason());
    get_logger().warning(Category{CATEGORY_WARNING}, "%s", warning);
    return warning;
}

void SecretStore::set(std::string_view key, std::string_view value) {
    // Protect first: a value that cannot be protected must leave the file untouched.
    std::optional<Json> entry;
    if (!value.empty()) {
        // It could never be read back as text: refuse it rather than store what reads as "".
        if (!is_valid_utf8(value))
            throw SecretStoreError(std::string(kWriteError) + "the secret is not valid UTF-8 text");
        try {
            Json protected_entry = Json::object();
            protected_entry["scheme"] = std::string(protection_->scheme());
            protected_entry["value"] = base64_encode(protect_with_recovery(*protection_, value));
            entry = std::move(protected_entry);
        } catch (const std::exception& error) {
            raise_write_error(reason_of(error));
        }
    }
    try {
        Json data = read_object_for_update(path_);
        const std::string name(key);
        if (entry)
            data[name] = std::move(*entry);  // a known name keeps its place, a new one goes last
        else
            data.erase(name);
        write_json_file(path_, data, JsonTextOptions{}, kFileMode, /*create_parents=*/true);
    } catch (const SecretStoreError&) {
        throw;
    } catch (const std::exception& error) {
        // The file the owner knows, whichever step failed (a temporary, the folder).
        raise_write_error(file_error_text(path_, error));
    }
}

void SecretStore::set_discord_webhook(std::string_view webhook_url) { set(DISCORD_WEBHOOK_KEY, trim(webhook_url)); }

void SecretStore::set_pool_admin_password(std::string_view password) { set(POOL_ADMIN_PASSWORD_KEY, trim(password)); }

void SecretStore::set_pool_worker_password(std::string_view password) { set(POOL_WORKER_PASSWORD_KEY, trim(password)); }

}  // namespace quillmont
