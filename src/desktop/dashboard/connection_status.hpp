#pragma once
// The header's connection status for a "status" event: its connection state, and for a miner
// that is away the reason an owner can act on where its failure text names one ("Offline:
// host not found" asks for another address, "Offline: connection refused" for another port).
// Pure functions of the texts, any thread.

#include <optional>
#include <string>

#include "common/json.hpp"

namespace quillmont::desktop {

// The short reason a failure text of the miner API names, or none when it names nothing the
// owner could act on: "host not found", "connection refused", "host unreachable", "network
// unreachable", "reply incomplete", "no answer".
std::optional<std::string> offline_reason(const std::string& failure);

// "Offline: <reason>" for an "Offline" state whose failure names a reason, else the state as
// it is.
std::string connection_status_text(const std::string& connection_state, const std::string& failure);

// The same for a "status" payload ("--" when it has no connection state).
std::string connection_status_text(const Json& status);

}  // namespace quillmont::desktop
