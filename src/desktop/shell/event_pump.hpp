#pragma once
// The plan of one pump tick: which of the queued controller events the window applies and
// in what order, and which log records go to the console. Only takes without waiting
// (try_take), so the UI thread never blocks on a producer. UI thread (the only consumer).

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "controller/controller_event.hpp"
#include "controller/event_keys.hpp"
#include "desktop/shell/window_constants.hpp"
#include "foundation/logger.hpp"

namespace quillmont::desktop {

// The pump runs this long after the end of each tick.
inline constexpr int GUI_PUMP_INTERVAL_MS = 200;

// Kinds of which one tick applies only the newest event, in this order, before all others.
inline constexpr std::array<std::string_view, 5> COALESCED_EVENT_KINDS{event_kind::FLEET_SUMMARY, event_kind::STATUS,
                                                                       event_kind::IDENTITY, event_kind::AUTOTUNE,
                                                                       event_kind::SNAPSHOT};

// Takes at most `limit` events (each counts, also one a newer one replaces) and gives those
// to dispatch: the newest of each coalesced kind in the fixed order, then every other event
// in arrival order. Events beyond the limit stay queued; those a newer one replaced are
// handed back to the queue, for its next put to destroy.
std::vector<ControllerEvent> drain_events(EventQueue& queue, std::size_t limit = GUI_EVENT_DRAIN_MAX);

// Takes at most `limit` log records, oldest first.
std::vector<Json> drain_log_records(LogQueue& queue, std::size_t limit = GUI_LOG_DRAIN_MAX);

}  // namespace quillmont::desktop
