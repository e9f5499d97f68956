/*
 * Compares the text from _build_instructions with a golden text and checks its margin removal
 * through _dedent. build() passes a fixed image path and digest, so only the chip text, the board
 * text, the package type and the approval flag vary between calls. The golden tests use
 * single-line chip and board texts. The multi-line test shows how a line break inside the chip
 * text changes the margin taken off the whole text, and the last test shows that margin rule on
 * small inputs.
 */
#include "firmware/flasher/flash_instructions.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "firmware/tools/kdimg_test_images.hpp"

namespace quillmont {
namespace {

// GOLDEN spells out the same 64 letters instead of taking them as an argument, so the two have to
// change together.
const std::string SHA = std::string(64, 'c');

// {0} title, {1} its underline, {2} chip, {3} board, {4} caution, {5} the first step's sentence.
constexpr const char* GOLDEN =
    "{0}\n"
    "{1}\n"
    "\n"
    "Image: Fw.KDIMG\n"
    "Chip: {2}\n"
    "Board: {3}\n"
    "SHA-256: cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc\n"
    "\n"
    "Caution:\n"
    "{4}\n"
    "\n"
    "Manual flash path:\n"
    "1. For a custom package, {5}\n"
    "2. Run tools/nano3s_preflight_check.py against the live miner and keep the\n"
    "   generated PREFLIGHT_REPORT.txt with this package.\n"
    "3. Keep power stable and do not interrupt the burn process.\n"
    "4. Open the Vuzizo K230 burning tool on Windows.\n"
    "5. Select this decompressed KDIMG file from the package:\n"
    "   Fw.KDIMG\n"
    "6. Set Image part name to all.\n"
    "7. Set Medium to SPI NAND.\n"
    "8. Put the Nano 3S into burn mode with the documented USB recovery steps.\n"
    "9. Start the burn and wait for the tool to report completion.\n"
    "10. After the miner boots, restore pools and normal settings from the app.\n"
    "\n"
    "This package does not auto-flash hardware. If the miner does not enter\n"
    "recovery mode, stop and confirm the official stock image can be flashed\n"
    "before trying a custom image.\n";

constexpr const char* RESTORE_CAUTION =
    "Use an official Vuzizo stock image for this restore package. This path is for recovery or rollback when custom "
    "firmware is unstable or the miner needs to be returned to stock.";
constexpr const char* CUSTOM_CAUTION =
    "Keep a stock recovery image and current miner settings backed up before flashing custom firmware.";
constexpr const char* APPROVED =
    "confirm QUILLMONT_RELEASE_VERIFICATION.txt says PASS. The generic risk report is expected to classify the "
    "approved "
    "branded U-Boot splash change as HIGH because it conservatively treats every boot partition change as unapproved.";
constexpr const char* LOW_RISK =
    "confirm FLASH_RISK_REPORT.txt says LOW risk and only the app/app_ubi partition changed.";

KdimgInfo record(std::string chip, std::string board) {
    // The partition list can stay empty because the golden text shows nothing of it; chip and
    // board are what the tests vary.
    return test::image_record("raw", {}, std::move(chip), std::move(board));
}

std::string build(const KdimgInfo& info, const char* type, bool approved) {
    // The text shows the file name Fw.KDIMG without its folder, and keeps the upper-case suffix as
    // given.
    return _build_instructions("/packages/fw/Fw.KDIMG", SHA, info, type, approved);
}

TEST(FlashInstructions, GoldenTextsForBothPackageTypesAndBothFlagValues) {
    struct Case {
        const char* type;
        bool approved;
        const char* title;
        const char* caution;
        const char* sentence;
    };
    // The type picks title and caution, the flag picks the sentence of step 1, and neither affects
    // the other. The last row shows that a type other than stock_restore gets the custom texts
    // here instead of a refusal.
    const Case cases[] = {
        {"custom", false, "Quillmont OS flash package", CUSTOM_CAUTION, LOW_RISK},
        {"custom", true, "Quillmont OS flash package", CUSTOM_CAUTION, APPROVED},
        {"stock_restore", false, "Vuzizo stock firmware restore package", RESTORE_CAUTION, LOW_RISK},
        {"stock_restore", true, "Vuzizo stock firmware restore package", RESTORE_CAUTION, APPROVED},
        {"something else", false, "Quillmont OS flash package", CUSTOM_CAUTION, LOW_RISK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.type << " " << c.approved);
        const std::string title = c.title;
        // The underline has to be as long as the title: 26 signs for the custom package, 37 for
        // the restore package.
        EXPECT_EQ(build(record("K230", "k230_nano3s"), c.type, c.approved),
                  fmt::format(fmt::runtime(GOLDEN), title, std::string(title.size(), '='), "K230", "k230_nano3s",
                              c.caution, c.sentence));
    }
    // Pins the length as a literal, since the loop above derives the underline from the title
    // itself.
    EXPECT_EQ(std::string("Vuzizo stock firmware restore package").size(), 37u);
}

TEST(FlashInstructions, EmptyChipAndBoardTextsPrintAsDashes) {
    // The 26 is the length of the custom title, written out by hand.
    EXPECT_EQ(build(record("", ""), "custom", false),
              fmt::format(fmt::runtime(GOLDEN), "Quillmont OS flash package", std::string(26, '='), "--", "--",
                          CUSTOM_CAUTION, LOW_RISK));
}

TEST(FlashInstructions, AMultiLineChipTextShiftsWhatTheDedentRemoves) {
    // A continuation at the margin: nothing is common, every other line keeps its eight blanks.
    const std::string flush = build(record("K230\nrev B", "nano3s"), "custom", false);
    // The chip text is already in place when the margin is measured. "rev B" starts at column 0,
    // so the common margin is 0; the empty line after the underline has no say in it and stays
    // empty.
    EXPECT_TRUE(
        flush.starts_with("        Quillmont OS flash package\n        ==========================\n\n"
                          "        Image: Fw.KDIMG\n        Chip: K230\nrev B\n        Board: nano3s\n"))
        << flush;
    // Lines that hang three blanks under their step now start with 8 + 3 = 11 blanks.
    EXPECT_NE(flush.find("\n           generated PREFLIGHT_REPORT.txt"), std::string::npos);
    EXPECT_NE(flush.find("\n           Fw.KDIMG\n"), std::string::npos);
    EXPECT_TRUE(flush.ends_with("\n        before trying a custom image.\n")) << flush;

    // A continuation indented by three blanks: those three are common and removed everywhere.
    const std::string indented = build(record("K230\n   rev B", "nano3s"), "custom", false);
    // Template lines keep 8 - 3 = 5 blanks, while "rev B" goes from three to none.
    EXPECT_TRUE(indented.starts_with("     Quillmont OS flash package\n")) << indented;
    EXPECT_NE(indented.find("\n     Chip: K230\nrev B\n     Board: nano3s\n"), std::string::npos) << indented;
    // The hanging file name had 11 blanks and keeps 11 - 3 = 8.
    EXPECT_NE(indented.find("\n        Fw.KDIMG\n"), std::string::npos);
}

TEST(FlashInstructions, DedentEmptiesBlankLinesAndRemovesTheCommonMargin) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A line of nothing but blanks and tabs does not count for the margin and comes out empty. So
    // "    a" over a line of two blanks still loses all four, not two.
    const Case cases[] = {
        {"  a\n    b\n", "a\n  b\n"},
        {"  a\n \t \n  b", "a\n\nb"},
        {"\ta\n  b\n", "\ta\n  b\n"},  // tabs and blanks share no margin
        {"    a\n  \n", "a\n\n"},
        {"a\n  b", "a\n  b"},
        {"", ""},
    };
    // PrintToString shows tabs and line breaks as escapes, which makes a failing row readable.
    for (const Case& c : cases) EXPECT_EQ(_dedent(c.in), c.out) << ::testing::PrintToString(std::string(c.in));
}

}  // namespace
}  // namespace quillmont
