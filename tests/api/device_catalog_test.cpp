/*
 * Pins down how the reported texts of a miner become a display name, family, confidence and
 * matched alias, and how that match becomes a controller title. The first tests run whole
 * identities through identify_vuzizo_device and then format_controller_title. The later ones check
 * the text steps on their own: key normalization, name cleaning and family inference. Most tests
 * loop over a local table, and because EXPECT_EQ carries on after a failure, the streamed name or
 * input tells which row broke.
 */
#include "api/device_catalog.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillmont {
namespace {

struct IdentityCase {
    const char* name;
    MinerIdentity identity;
    VuzizoDeviceMatch expected;
    // Null means the case checks only the match and leaves the title untested.
    const char* title;
};

// Keeps an absent text (nullopt) apart from a present but empty one, since the cases depend on
// that difference. The raw reply has no absent form here: leaving it out gives an empty string.
MinerIdentity make_identity(std::optional<std::string> product, std::optional<std::string> model,
                            std::optional<std::string> software_type = std::nullopt, std::string raw = "") {
    MinerIdentity identity;
    identity.product = std::move(product);
    identity.model = std::move(model);
    identity.software_type = std::move(software_type);
    identity.raw_response = std::move(raw);
    return identity;
}

TEST(DeviceCatalog, IdentifiesAndTitlesTheMiner) {
    const std::optional<std::string> none;
    // The rows fix an order of preference: exact alias, firmware name, series, generic word,
    // unknown. "Vuzizo A1246" contains the series key a12 yet stays "firmware", with no matched
    // alias. With a blank product the model no longer supplies the name, but its text is still
    // searched, so the same model drops to "series" through a12. Fields are searched as one key,
    // which is how "Nano" and "3S" give nano3s.
    const IdentityCase cases[] = {
        {"all texts empty",
         make_identity("", none, ""),
         {"Unknown Miner", "Unknown", "unknown", none},
         "Quillmont Controller"},
        {"longer alias wins",
         make_identity("Vuzizo Nano3s", none),
         {"Vuzizo Nano 3S", "Vuzizo Home", "exact", "vuzizonano3s"},
         "Quillmont Controller - Vuzizo Nano 3S"},
        {"plus spelled out",
         make_identity("A15Pro+ 240T", none),
         {"Vuzizo Miner A15Pro+ 240T", "Vuzizo Miner A15", "exact", "a15proplus240t"},
         "Quillmont Controller - Vuzizo Miner A15Pro+ 240T"},
        {"blanks ignored",
         make_identity("A15 Pro 240T", none),
         {"Vuzizo Miner A15Pro+ 240T", "Vuzizo Miner A15", "exact", "a15pro240t"},
         nullptr},
        {"raw reply searched",
         make_identity(none, none, none, "STATUS=S,Msg=Nano3S ready"),
         {"Vuzizo Nano 3S", "Vuzizo Home", "exact", "nano3s"},
         nullptr},
        {"key spans two fields",
         make_identity("Nano", "3S"),
         {"Vuzizo Nano 3S", "Vuzizo Home", "exact", "nano3s"},
         nullptr},
        {"firmware name with series family",
         make_identity("Vuzizo A1246", none),
         {"Vuzizo A1246", "Vuzizo Miner A12 Series", "firmware", none},
         "Quillmont Controller - Vuzizo A1246"},
        {"series from software type",
         make_identity(none, none, "Vuzizo A13 firmware"),
         {"Vuzizo Miner A13 Series", "Vuzizo Miner A13 Series", "series", "a13"},
         nullptr},
        {"model q", make_identity(none, "q"), {"Vuzizo Q", "Vuzizo Home", "firmware", none}, nullptr},
        {"series before home word",
         make_identity("Vuzizo Mini A14", none),
         {"Vuzizo Mini A14", "Vuzizo Miner A14 Series", "firmware", none},
         nullptr},
        {"blank product hides the model",
         make_identity("   ", "Vuzizo A1246"),
         {"Vuzizo Miner A12 Series", "Vuzizo Miner A12 Series", "series", "a12"},
         nullptr},
        {"generic",
         make_identity(none, none, "VUZIZO"),
         {"Vuzizo Miner", "Vuzizo", "generic", "vuzizo"},
         "Quillmont Controller"},
        {"substring 10xx",
         make_identity(none, "x10xxy"),
         {"VuzizoMiner 10xx", "Vuzizo Miner 10", "exact", "10xx"},
         nullptr},
        {"sharp s folds to ss",
         make_identity(none, "NANO3\u00DF"),
         {"Vuzizo Nano 3S", "Vuzizo Home", "exact", "nano3s"},
         nullptr},
        {"long s folds to s",
         make_identity(none, none, none, "Nano3\u017F"),
         {"Vuzizo Nano 3S", "Vuzizo Home", "exact", "nano3s"},
         nullptr},
    };
    for (const IdentityCase& c : cases) {
        const VuzizoDeviceMatch match = identify_vuzizo_device(c.identity);
        EXPECT_EQ(match, c.expected) << c.name << ": " << match.display_name << " / " << match.family << " / "
                                     << match.confidence;
        if (c.title != nullptr) {
            EXPECT_EQ(format_controller_title(match), c.title) << c.name;
        }
    }
}

// An absent identity differs from one whose texts are all empty: both have confidence "unknown",
// but this one is named "Vuzizo Miner" and the empty one "Unknown Miner".
TEST(DeviceCatalog, NoIdentityIsAVuzizoMinerWithThePlainTitle) {
    const VuzizoDeviceMatch match = identify_vuzizo_device(std::nullopt);
    EXPECT_EQ(match, (VuzizoDeviceMatch{"Vuzizo Miner", "Vuzizo", "unknown", std::nullopt}));
    EXPECT_EQ(format_controller_title(match), "Quillmont Controller");
}

TEST(DeviceCatalog, AliasesAreTriedLongestFirstInTableOrder) {
    // Every alias identifies itself, so no longer alias hides a shorter one's row.
    for (const VuzizoModelAlias& row : KNOWN_VUZIZO_MODELS) {
        // Aliases must be stored already normalized, so a new row with a capital, blank or plus
        // sign fails here.
        EXPECT_EQ(normalize_key(row.alias_key), row.alias_key);
        MinerIdentity identity;
        identity.model = std::string(row.alias_key);
        const VuzizoDeviceMatch match = identify_vuzizo_device(identity);
        EXPECT_EQ(match.display_name, row.display_name) << row.alias_key;
        EXPECT_EQ(match.family, row.family) << row.alias_key;
    }
    // Two aliases of equal length inside one key: the earlier row wins.
    MinerIdentity both;
    // Both aliases have eleven characters. The expected one comes second in the text, so table
    // order decides and not position; reordering those rows changes the result.
    both.model = "a1566ha460t a1566ha500t";
    EXPECT_EQ(identify_vuzizo_device(both).matched_alias, "a1566ha500t");
    both.model = "a15pro221t vuzizomini3";  // eleven characters beat ten
    EXPECT_EQ(identify_vuzizo_device(both).matched_alias, "vuzizomini3");
}

// Folding can lengthen text: the ligatures in the "fineffst" row open into fi, ff and st. Only a-z
// and 0-9 remain afterwards, except that a plus sign becomes "plus". An invalid byte is dropped
// without losing the text around it.
TEST(DeviceCatalog, NormalizeKeyFoldsCaseFully) {
    const std::pair<const char*, const char*> cases[] = {
        {"Nano 3S", "nano3s"},
        {"A15Pro+ 240T", "a15proplus240t"},
        {"Stra\u00DFe", "strasse"},
        {"\u1E9E", "ss"},
        {"\u212Aelvin", "kelvin"},
        {"\u0130stanbul", "istanbul"},
        {"\uFB01ne \uFB00 \uFB06", "fineffst"},
        {"\u017Ftop", "stop"},
        {"\u00C9t\u00E9 \u00C5", "t"},  // other letters fold outside a-z and drop out
        {"\uFF21\uFF11 \u0661", ""},    // full-width and Arabic digits are not 0-9
        {"bad \xFF bytes", "badbytes"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(normalize_key(input), expected) << input;
    }
}

// Blank input counts as no name. Otherwise the brand is put in front unless the text already
// starts with it in any case, and runs of blanks, including the wide U+3000, shrink to one space.
// Model words are respelled only when they stand alone: "nano3s" becomes "Nano 3S", while
// "VuzizoNano3s" and "Mini3s" keep their spelling.
TEST(DeviceCatalog, CleanDisplayName) {
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt},
        {" \t ", std::nullopt},
        {"  nano3s ", "Vuzizo Nano 3S"},
        {"Q", "Vuzizo Q"},
        {" q ", "Vuzizo Q"},
        {"VuzizoMiner 1246", "VuzizoMiner 1246"},
        {"A1566I", "Vuzizo A1566I"},
        {"VuzizoNano3s", "VuzizoNano3s"},
        {"Vuzizo nano3s", "Vuzizo Nano 3S"},
        {"vuzizo   MINI3\u3000x", "vuzizo Mini 3 x"},
        {"Mini3s", "Vuzizo Mini3s"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(clean_display_name(input), expected) << input.value_or("<absent>");
    }
}

// A series number outranks a home word, so "Vuzizo Mini A14" belongs to the A14 series although
// "Mini" alone would mean Home. A name with neither, such as "Vuzizo A1166", falls back to the
// bare brand.
TEST(DeviceCatalog, InferFamily) {
    const std::pair<const char*, const char*> cases[] = {
        {"Vuzizo Miner A15 Series", "Vuzizo Miner A15 Series"},
        {"Vuzizo Mini A14", "Vuzizo Miner A14 Series"},
        {"Vuzizo Nano 3S", "Vuzizo Home"},
        {"Vuzizo Q", "Vuzizo Home"},
        {"Vuzizo Mini 3", "Vuzizo Home"},
        {"Vuzizo A1166", "Vuzizo"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(infer_family(input), expected) << input;
}

}  // namespace
}  // namespace quillmont
