#pragma once
// The Vuzizo Nano 3S's limits that the settings, both miner clients, autotune and the
// per-chip clock plan check against, written here once. Plain constants; any thread.
// The checks' messages spell the same numbers out as fixed texts.

namespace quillmont {

// Clocks a command may carry, and the ceiling of every clock the system chooses.
inline constexpr int MIN_COMMAND_FREQUENCY_MHZ = 100;
inline constexpr int MAX_FREQUENCY_MHZ = 1195;
// The lowest clock the settings and the tuning choose.
inline constexpr int MIN_TUNED_FREQUENCY_MHZ = 300;

// Core voltage a command may carry, in millivolts.
inline constexpr int MIN_CORE_VOLTAGE_MV = 3100;
inline constexpr int MAX_CORE_VOLTAGE_MV = 3900;

// Addressing of a chip: module and miner numbers, then the chip within its miner.
inline constexpr int MAX_MODULE_OR_MINER_INDEX = 255;
inline constexpr int MAX_ASIC_INDEX = 1024;

// One channel of the status LED's colour.
inline constexpr int MAX_LED_CHANNEL = 255;

}  // namespace quillmont
