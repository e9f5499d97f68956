#pragma once
// The device map of the control service's events: which device a miner is and what its
// firmware says of itself. Apart from the rest of the event payloads, so that its readers
// need not include the reading's records, which every new reading changes. Pure; any thread.

#include <optional>

#include "api/device_catalog.hpp"
#include "api/reply_records.hpp"
#include "common/json.hpp"

namespace quillmont {

// The thirteen-key device map: the match's names, the window title, then the identity's
// texts (all null without an identity).
Json device_payload(const VuzizoDeviceMatch& match, const std::optional<MinerIdentity>& identity);

}  // namespace quillmont
