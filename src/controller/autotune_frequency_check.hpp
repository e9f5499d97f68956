#pragma once
// The check that a miner runs the clock an autotune point asked for and keeps it: the
// first reported SF0 table that starts at the requested base is locked for the point, and
// every later reading must hold exactly that table. It keeps its state in the clock-
// verification fields of the autotune record and says what to publish and log; the control
// service publishes and logs. Pure functions, called on the service thread.

#include <optional>
#include <string>
#include <string_view>

#include "controller/controller_event.hpp"
#include "foundation/logger.hpp"
#include "tuning/autotune/autotune.hpp"

namespace quillmont {

struct MinerStats;

inline constexpr const char* AUTOTUNE_CHECK_APPLY = "apply";
inline constexpr const char* AUTOTUNE_CHECK_SETTLE = "settle";
inline constexpr const char* AUTOTUNE_CHECK_SAMPLE = "sample";

// One log line the caller is to write.
struct AutoTuneLogLine {
    LogLevel level = LogLevel::Info;
    std::string category;
    std::string message;

    bool operator==(const AutoTuneLogLine&) const = default;
};

struct FrequencyCheckOutcome {
    bool trusted = true;   // false: the point can no longer be trusted
    bool publish = false;  // the record is to be published now
    std::optional<AutoTuneLogLine> log;

    bool operator==(const FrequencyCheckOutcome&) const = default;
};

// A new point: nothing locked, nothing seen, no mismatch, "Waiting for matching SF0".
void reset_autotune_frequency_status(AutoTuneRuntime& runtime, const AutoTunePoint& point);

// Checks one reading taken in `phase` ("apply", "settle" or "sample"). Publishing is asked
// for when the status text changed, and always for a mismatch.
FrequencyCheckOutcome verify_autotune_frequency(AutoTuneRuntime& runtime, const MinerStats& stats,
                                                const AutoTunePoint& point, std::string_view phase);

}  // namespace quillmont
