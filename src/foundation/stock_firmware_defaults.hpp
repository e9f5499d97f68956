#pragma once
// The stock firmware's factory defaults, as configuration defaults: its API port, and its
// administrator pairs (the settings' pool_admin_username defaults to the pool-slot user
// name, and the pool writes of the client interface default to these pairs; a pool write
// given no credentials sends them, and the backend selector treats them as "no
// credentials"). The values are written here once; nothing else holds its own copy.
// Constants and one pure function; any thread.

#include <string_view>

namespace quillmont {

// The TCP port of the cgminer-compatible API.
inline constexpr int STOCK_API_PORT = 4028;

// The pair the firmware's "setpool|" command accepts out of the box.
inline constexpr const char* DEFAULT_POOL_ADMIN_USERNAME = "admin";
inline constexpr const char* DEFAULT_POOL_ADMIN_PASSWORD = "vemlo";

// The pair of the legacy single-pool command.
inline constexpr const char* DEFAULT_LEGACY_POOL_ADMIN_USERNAME = "root";
inline constexpr const char* DEFAULT_LEGACY_POOL_ADMIN_PASSWORD = "zurp";

// Whether the pair, exactly as given (callers trim first), is one of the factory pairs.
inline bool is_factory_pair(std::string_view username, std::string_view password) {
    return (username == DEFAULT_POOL_ADMIN_USERNAME && password == DEFAULT_POOL_ADMIN_PASSWORD) ||
           (username == DEFAULT_LEGACY_POOL_ADMIN_USERNAME && password == DEFAULT_LEGACY_POOL_ADMIN_PASSWORD);
}

}  // namespace quillmont
