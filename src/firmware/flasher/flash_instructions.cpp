/*
 * Builds the instruction text in two stages. _build_instructions picks title, caution and first
 * step from its arguments, lays the lines out as an array, joins them into an indented template
 * and hands that to _dedent, which strips the shared indent again. The two functions keep no state
 * and touch no file, so the result depends on the arguments alone; only the final component of the
 * image path is used.
 */
#include "firmware/flasher/flash_instructions.hpp"

#include <optional>
#include <vector>

#include "common/text.hpp"
#include "firmware/tools/firmware_text.hpp"

namespace quillmont {

namespace {

constexpr std::string_view RESTORE_TITLE = "Vuzizo stock firmware restore package";
constexpr std::string_view CUSTOM_TITLE = "Quillmont OS flash package";
constexpr std::string_view RESTORE_CAUTION =
    "Use an official Vuzizo stock image for this restore package. This path is for recovery or rollback when "
    "custom firmware is unstable or the miner needs to be returned to stock.";
constexpr std::string_view CUSTOM_CAUTION =
    "Keep a stock recovery image and current miner settings backed up before flashing custom firmware.";
constexpr std::string_view APPROVED_SENTENCE =
    "confirm QUILLMONT_RELEASE_VERIFICATION.txt says PASS. The generic risk report is expected to classify the "
    "approved branded U-Boot splash change as HIGH because it conservatively treats every boot partition change "
    "as unapproved.";
constexpr std::string_view LOW_RISK_SENTENCE =
    "confirm FLASH_RISK_REPORT.txt says LOW risk and only the app/app_ubi partition changed.";

// Must consist of blanks or tabs only, since _dedent counts nothing else as margin and would leave
// other characters in the text.
constexpr std::string_view INDENT = "        ";

}  // namespace

std::string _dedent(std::string_view text) {
    std::vector<std::string> lines = split(text, "\n");
    // Stays unset until a line with content is seen, so that "no margin yet" differs from "margin
    // of zero length".
    std::optional<std::string> margin;
    for (std::string& line : lines) {
        const std::size_t content = line.find_first_not_of(" \t");
        // Blank lines are emptied and skipped here; counted as indents, they could shrink the
        // margin to nothing.
        if (content == std::string::npos) {
            line.clear();
            continue;
        }
        const std::string indent = line.substr(0, content);
        if (!margin) {
            margin = indent;
        } else {
            // The margin can only shrink. With a margin of eight blanks, a line indented by eleven
            // leaves it at eight and so keeps three blanks of its own, as the continuation lines
            // under the numbered steps do.
            std::size_t common = 0;
            while (common < margin->size() && common < indent.size() && (*margin)[common] == indent[common]) ++common;
            margin->resize(common);
        }
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out.push_back('\n');
        std::string_view line = lines[i];
        // The margin is a prefix of every line that has content, so the test fails only for lines
        // emptied above, which may be shorter than it.
        if (margin && line.starts_with(*margin)) line.remove_prefix(margin->size());
        out += line;
    }
    return out;
}

std::string _build_instructions(const std::filesystem::path& kdimg_path, std::string_view kdimg_sha256,
                                const KdimgInfo& info, std::string_view package_type, bool approved_quillmont_release) {
    const bool restore = package_type == "stock_restore";
    const std::string_view title = restore ? RESTORE_TITLE : CUSTOM_TITLE;
    const std::string name = path_text(kdimg_path.filename());
    // The underline is as long as the title in bytes, which matches its width while titles are
    // ASCII. Step 1 depends on the approval flag alone, not on the package type.
    const std::string lines[] = {
        std::string(title),
        std::string(title.size(), '='),
        "",
        "Image: " + name,
        "Chip: " + or_dashes(info.chip_info),
        "Board: " + or_dashes(info.board_info),
        "SHA-256: " + std::string(kdimg_sha256),
        "",
        "Caution:",
        std::string(restore ? RESTORE_CAUTION : CUSTOM_CAUTION),
        "",
        "Manual flash path:",
        "1. For a custom package, " + std::string(approved_quillmont_release ? APPROVED_SENTENCE : LOW_RISK_SENTENCE),
        "2. Run " + std::string(PREFLIGHT_CHECKER_PATH) + " against the live miner and keep the",
        "   generated PREFLIGHT_REPORT.txt with this package.",
        "3. Keep power stable and do not interrupt the burn process.",
        "4. Open the Vuzizo K230 burning tool on Windows.",
        "5. Select this decompressed KDIMG file from the package:",
        "   " + name,
        "6. Set Image part name to all.",
        "7. Set Medium to SPI NAND.",
        "8. Put the Nano 3S into burn mode with the documented USB recovery steps.",
        "9. Start the burn and wait for the tool to report completion.",
        "10. After the miner boots, restore pools and normal settings from the app.",
        "",
        "This package does not auto-flash hardware. If the miner does not enter",
        "recovery mode, stop and confirm the official stock image can be flashed",
        "before trying a custom image.",
    };
    // The values go into an indented template unchanged and the whole is dedented, so a
    // value with a line break of its own shifts what the dedent may remove.
    std::string templated;
    for (const std::string& line : lines) {
        if (!line.empty()) templated += INDENT;
        templated += line;
        templated += '\n';
    }
    // This last line holds only the indent, so _dedent empties it and the text ends in the single
    // line feed before it.
    templated += INDENT;
    return _dedent(templated);
}

}  // namespace quillmont
