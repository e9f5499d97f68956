#pragma once
// The dashboard texts of the control service's autotune, identity and watchdog state maps,
// and the identity map the window reads. Pure functions: any thread (the API scan builds
// its identity map on its worker). An empty map gives no read-out, so nothing changes.
//
// A missing or null key takes its default. Integer fields accept integers and numbers with
// a fraction (cut toward zero); any other value there throws std::invalid_argument, as
// does a sub-map that is not a map.

#include <optional>
#include <string>
#include <string_view>

#include "api/reply_records.hpp"
#include "common/json.hpp"

namespace quillmont::desktop {

// The tiles "autotune_status", "best_autotune", "requested_frequency", "frequency_check".
struct AutotuneReadout {
    std::string status;
    std::string best;
    std::string requested_frequency;
    std::string frequency_check;
};
std::optional<AutotuneReadout> autotune_readout(const Json& payload);

// The tile "device" and the header and window title.
struct IdentityReadout {
    std::string device;
    std::string title;
};
std::optional<IdentityReadout> identity_readout(const Json& payload);

// The tiles "watchdog", "watchdog_risk", "watchdog_action".
struct WatchdogReadout {
    std::string status;
    std::string risk;
    std::string action;
};
std::optional<WatchdogReadout> watchdog_readout(const Json& payload);

// The thirteen-key identity map of a parsed firmware identity, as the control service
// publishes it; the record's dna, mac and raw reply stay out.
Json identity_payload(const MinerIdentity& identity);

// The text of the value under `key` (value_text), `fallback` when it is absent or null.
std::string payload_text(const Json& payload, std::string_view key, std::string_view fallback);
// The sub-map under `key`: an empty map when it is absent or null. Refers into `payload`
// (or to one shared empty map), so it lives as long as `payload` does.
const Json& member_map(const Json& payload, std::string_view key);

}  // namespace quillmont::desktop
