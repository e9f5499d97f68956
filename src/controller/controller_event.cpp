#include "controller/controller_event.hpp"

#include "common/json_file.hpp"

namespace quillmont {

Json field_map(const AutoTuneRuntime& r) {
    Json map = Json::object();
    map["running"] = r.running;
    map["phase"] = r.phase;
    map["message"] = r.message;
    map["current_index"] = r.current_index;
    map["total_points"] = r.total_points;
    map["base_mhz"] = optional_json(r.base_mhz);
    map["target_temperature"] = optional_json(r.target_temperature);
    map["best_summary"] = r.best_summary;
    map["requested_base_mhz"] = optional_json(r.requested_base_mhz);
    map["expected_frequency_profile"] = optional_json(r.expected_frequency_profile);
    map["observed_frequency_profile"] = optional_json(r.observed_frequency_profile);
    map["live_frequency_mhz"] = optional_json(r.live_frequency_mhz);
    map["frequency_verified"] = r.frequency_verified;
    map["frequency_mismatch_count"] = r.frequency_mismatch_count;
    map["frequency_status"] = r.frequency_status;
    return map;
}

}  // namespace quillmont
