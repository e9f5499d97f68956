#pragma once
// The stock firmware's factory administrator pairs under the names the configuration uses
// for its defaults (the settings' pool_admin_username and its password). The values are
// written once, beside the client interface whose pool writes default to them; nothing
// else holds its own copy.

#include "api/miner_client.hpp"

namespace quillmont {

// The pair the firmware's "setpool|" command accepts out of the box.
inline constexpr const char* DEFAULT_POOL_ADMIN_USERNAME = STOCK_POOL_ADMIN_USERNAME;
inline constexpr const char* DEFAULT_POOL_ADMIN_PASSWORD = STOCK_POOL_ADMIN_PASSWORD;

// The pair of the legacy single-pool command ("ascset|0,setpool,").
inline constexpr const char* DEFAULT_LEGACY_POOL_ADMIN_USERNAME = STOCK_LEGACY_POOL_ADMIN_USERNAME;
inline constexpr const char* DEFAULT_LEGACY_POOL_ADMIN_PASSWORD = STOCK_LEGACY_POOL_ADMIN_PASSWORD;

}  // namespace quillmont
