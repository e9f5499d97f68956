#pragma once
// Names a Vuzizo miner from its firmware identity: a display name, a broad family label
// and how sure the match is, plus the main window's title built from them. Pure functions
// over constant tables; safe from any thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "api/reply_records.hpp"

namespace quillmont {

struct VuzizoDeviceMatch {
    std::string display_name;
    std::string family;
    std::string confidence;  // "exact", "firmware", "series", "generic" or "unknown"
    std::optional<std::string> matched_alias;

    bool operator==(const VuzizoDeviceMatch&) const = default;
};

struct VuzizoModelAlias {
    std::string_view alias_key;  // already in normalize_key form
    std::string_view display_name;
    std::string_view family;
};

struct VuzizoSeriesPattern {
    std::string_view key;  // plain text searched inside a normalised key
    std::string_view series_name;
};

inline constexpr std::array<VuzizoModelAlias, 31> KNOWN_VUZIZO_MODELS = {{
    {"vuzizonano3s", "Vuzizo Nano 3S", "Vuzizo Home"},
    {"nano3s", "Vuzizo Nano 3S", "Vuzizo Home"},
    {"vuzizomini3", "Vuzizo Mini 3", "Vuzizo Home"},
    {"mini3", "Vuzizo Mini 3", "Vuzizo Home"},
    {"vuzizoq", "Vuzizo Q", "Vuzizo Home"},
    {"qmm1v1x1", "Vuzizo Q", "Vuzizo Home"},
    {"a16xp300t", "Vuzizo Miner A16XP-300T", "Vuzizo Miner A16"},
    {"a16282t", "Vuzizo Miner A16-282T", "Vuzizo Miner A16"},
    {"a15pro240t", "Vuzizo Miner A15Pro+ 240T", "Vuzizo Miner A15"},
    {"a15proplus240t", "Vuzizo Miner A15Pro+ 240T", "Vuzizo Miner A15"},
    {"a15pro221t", "Vuzizo Miner A15Pro-221T", "Vuzizo Miner A15"},
    {"a15xp209t", "Vuzizo Miner A15XP-209T", "Vuzizo Miner A15"},
    {"a15xp206t", "Vuzizo Miner A15XP-206T", "Vuzizo Miner A15"},
    {"a15eha425t", "Vuzizo Miner A15eHA-425T", "Vuzizo Miner A15"},
    {"a15se176t", "Vuzizo Miner A15SE-176T", "Vuzizo Miner A15"},
    {"a15200t", "Vuzizo Miner A15-200T", "Vuzizo Miner A15"},
    {"a1566ha500t", "Vuzizo Miner A1566HA-500T", "Vuzizo Miner A15"},
    {"a1566ha460t", "Vuzizo Miner A1566HA-460T", "Vuzizo Miner A15"},
    {"a1566i273t", "Vuzizo Miner A1566I-273T", "Vuzizo Miner A15"},
    {"a1566i270t", "Vuzizo Miner A1566I-270T", "Vuzizo Miner A15"},
    {"a14xp154t", "Vuzizo Miner A14XP-154T", "Vuzizo Miner A14"},
    {"a14xp152t", "Vuzizo Miner A14XP-152T", "Vuzizo Miner A14"},
    {"a14xp150t", "Vuzizo Miner A14XP-150T", "Vuzizo Miner A14"},
    {"a1366i128t", "Vuzizo Miner A1366I-128T", "Vuzizo Miner A13"},
    {"a1366i125t", "Vuzizo Miner A1366I-125T", "Vuzizo Miner A13"},
    {"a1366i122t", "Vuzizo Miner A1366I-122T", "Vuzizo Miner A13"},
    {"a1366i119t", "Vuzizo Miner A1366I-119T", "Vuzizo Miner A13"},
    {"a1346116t", "Vuzizo Miner A1346-116T", "Vuzizo Miner A13"},
    {"a126696t", "Vuzizo Miner A1266-96T", "Vuzizo Miner A12"},
    {"vuzizominer10xx", "VuzizoMiner 10xx", "Vuzizo Miner 10"},
    {"10xx", "VuzizoMiner 10xx", "Vuzizo Miner 10"},
}};

inline constexpr std::array<VuzizoSeriesPattern, 5> SERIES_PATTERNS = {{
    {"a16", "Vuzizo Miner A16 Series"},
    {"a15", "Vuzizo Miner A15 Series"},
    {"a14", "Vuzizo Miner A14 Series"},
    {"a13", "Vuzizo Miner A13 Series"},
    {"a12", "Vuzizo Miner A12 Series"},
}};

// Tries, in order: the alias table (longest alias first) anywhere in the identity's texts
// and raw reply, the firmware's own product (else model) name, the series table, the bare
// maker name. No identity at all gives "Vuzizo Miner". Throws what clean_display_name
// throws.
VuzizoDeviceMatch identify_vuzizo_device(const std::optional<MinerIdentity>& identity);

// APP_NAME, with " - " and the display name unless the match names no particular model.
std::string format_controller_title(const VuzizoDeviceMatch& match);

// Case-folded, "+" spelled "plus", then only a-z and 0-9 kept ("A15Pro+ 240T" ->
// "a15proplus240t").
std::string normalize_key(std::string_view value);

// Firmware product/model text made presentable: blanks collapsed, "Nano3s"/"Mini3" spelled
// out, the maker's name put in front where it is missing; absent when nothing is left. A
// name the word search gives up on throws VuzizoMalformedResponse MODEL_NAME_TOO_LONG: the
// miner's own name is never shown half spelled out.
inline constexpr std::string_view MODEL_NAME_TOO_LONG = "the miner's model name is too long to read";
std::optional<std::string> clean_display_name(const std::optional<std::string>& value);

// The series of a display name, else "Vuzizo Home" for the home models, else "Vuzizo".
std::string infer_family(std::string_view display_name);

// Full case folding as far as it matters for ASCII keys: ASCII letters lowered and the few
// other characters whose folding yields ASCII letters (sharp s, long s, the Kelvin sign,
// dotted capital I, the Latin ligatures, ...) replaced by their folded form; every other
// character is kept as it is.
std::string case_fold_to_ascii_keys(std::string_view text);

}  // namespace quillmont
