#pragma once
// One input of the secret store's fuzz target, shared with the test that replays its seeds.
// The bytes are a key file and a secrets file: the first byte says which of them exist
// (bit 0 the key, bit 1 the secrets file), the second gives the key file's length, the key's
// bytes follow and the rest is the secrets file. Both are written into a folder of their own
// and met through a SecretStore under the user-key protection. Reading never fails and gives
// UTF-8 text; a set either fails with SecretStoreError, leaving an object file as it was, or
// stores: the value reads back, every other member of an object file keeps its place and its
// content (in the form the file writer gives every value), and clearing it again reads as
// empty. A broken invariant throws std::logic_error;
// any other escape is a finding too. POSIX only.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_file.hpp"
#include "common/text.hpp"
#include "foundation/secret_store.hpp"
#include "platform/data_protection.hpp"

namespace quillmont::fuzz {

inline void require_secret(bool condition, const char* what) {
    if (!condition) throw std::logic_error(what);
}

struct SecretStoreInput {
    std::optional<std::string> key;
    std::optional<std::string> secrets;
};

inline SecretStoreInput split_secret_store_input(std::string_view bytes) {
    SecretStoreInput input;
    const unsigned char flags = bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]);
    bytes.remove_prefix(bytes.empty() ? 0 : 1);
    std::size_t key_size = bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]);
    bytes.remove_prefix(bytes.empty() ? 0 : 1);
    key_size = std::min(key_size, bytes.size());
    if ((flags & 1u) != 0) input.key = std::string(bytes.substr(0, key_size));
    bytes.remove_prefix(key_size);
    if ((flags & 2u) != 0) input.secrets = std::string(bytes);
    return input;
}

inline std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_all(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("could not write " + path.string());
}

// `folder` is emptied and used for this input alone.
inline void exercise_secret_store(std::string_view bytes, const std::filesystem::path& folder) {
    const SecretStoreInput input = split_secret_store_input(bytes);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::filesystem::path key_file = folder / "secret-store.key";
    const std::filesystem::path secrets_file = folder / "secrets.json";
    if (input.key) write_all(key_file, *input.key);
    if (input.secrets) write_all(secrets_file, *input.secrets);

    SecretStore store(secrets_file, platform::make_user_key_protection(key_file));
    std::vector<std::string> names{std::string(DISCORD_WEBHOOK_KEY), std::string(POOL_ADMIN_PASSWORD_KEY),
                                   std::string(POOL_WORKER_PASSWORD_KEY)};
    const std::optional<Json> before = input.secrets ? parse_json(*input.secrets) : std::nullopt;
    const bool object_file = before && before->is_object();
    if (object_file)
        for (auto it = before->begin(); it != before->end(); ++it) names.push_back(it.key());
    for (const std::string& name : names) require_secret(is_valid_utf8(store.get(name)), "a secret that is no UTF-8");

    const std::string target(POOL_WORKER_PASSWORD_KEY);
    const std::string value = "fuzz \xC3\xA9 value";
    try {
        store.set(target, value);
    } catch (const SecretStoreError&) {
        if (object_file) require_secret(read_all(secrets_file) == *input.secrets, "a failed set changed the file");
        return;
    }
    require_secret(store.get(target) == value, "a stored value did not read back");
    const std::optional<Json> after = parse_json(read_all(secrets_file));
    require_secret(after && after->is_object(), "a set left no object");
    if (object_file) {
        // Every other member stays as it was, in its place; a new entry goes last.
        std::vector<std::string> order_before, order_after;
        for (auto it = before->begin(); it != before->end(); ++it) order_before.push_back(it.key());
        for (auto it = after->begin(); it != after->end(); ++it) order_after.push_back(it.key());
        if (!before->contains(target)) order_before.push_back(target);
        require_secret(order_before == order_after, "a set moved or dropped members");
        // As the file writer writes any value (a number beyond a double's range, say, as null).
        for (auto it = before->begin(); it != before->end(); ++it)
            if (it.key() != target) {
                const std::optional<Json> written = parse_json(json_compact(it.value()));
                require_secret(written && after->at(it.key()) == *written, "a set changed another member");
            }
    }
    store.set(target, "");
    require_secret(store.get(target).empty(), "a cleared value still reads");
}

}  // namespace quillmont::fuzz
