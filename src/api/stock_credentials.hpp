#pragma once
// The stock firmware's factory administrator pairs. They are configuration defaults, kept in
// this one place: the settings take their defaults from here, and the stock pool writes
// fall back on them only when the caller gives no credentials.

namespace quillmont {

// The pair the firmware's "setpool|" command accepts out of the box.
inline constexpr const char* DEFAULT_POOL_ADMIN_USERNAME = "admin";
inline constexpr const char* DEFAULT_POOL_ADMIN_PASSWORD = "vemlo";

// The pair of the legacy single-pool command ("ascset|0,setpool,").
inline constexpr const char* DEFAULT_LEGACY_POOL_ADMIN_USERNAME = "root";
inline constexpr const char* DEFAULT_LEGACY_POOL_ADMIN_PASSWORD = "zurp";

}  // namespace quillmont
