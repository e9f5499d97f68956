/*
 * Flattens the autotune state into a JSON object by copying each field under its key from
 * autotune_keys, so the result shares nothing with the runtime record it was read from. A field
 * added to AutoTuneRuntime reaches the window only once it has a key and a line here.
 */
#include "controller/controller_event.hpp"

#include "common/json_file.hpp"
#include "controller/event_keys.hpp"

namespace quillmont {

Json field_map(const AutoTuneRuntime& r) {
    Json map = Json::object();
    map[autotune_keys::RUNNING] = r.running;
    map[autotune_keys::PHASE] = r.phase;
    map[autotune_keys::MESSAGE] = r.message;
    map[autotune_keys::CURRENT_INDEX] = r.current_index;
    map[autotune_keys::TOTAL_POINTS] = r.total_points;
    // An unset optional becomes null and the key stays in the map, so a sweep without a base clock
    // reads differently from one at 0 MHz.
    map[autotune_keys::BASE_MHZ] = optional_json(r.base_mhz);
    map[autotune_keys::TARGET_TEMPERATURE] = optional_json(r.target_temperature);
    map[autotune_keys::BEST_SUMMARY] = r.best_summary;
    map[autotune_keys::REQUESTED_BASE_MHZ] = optional_json(r.requested_base_mhz);
    map[autotune_keys::EXPECTED_FREQUENCY_PROFILE] = optional_json(r.expected_frequency_profile);
    map[autotune_keys::OBSERVED_FREQUENCY_PROFILE] = optional_json(r.observed_frequency_profile);
    map[autotune_keys::LIVE_FREQUENCY_MHZ] = optional_json(r.live_frequency_mhz);
    map[autotune_keys::FREQUENCY_VERIFIED] = r.frequency_verified;
    map[autotune_keys::FREQUENCY_MISMATCH_COUNT] = r.frequency_mismatch_count;
    map[autotune_keys::FREQUENCY_STATUS] = r.frequency_status;
    return map;
}

}  // namespace quillmont
