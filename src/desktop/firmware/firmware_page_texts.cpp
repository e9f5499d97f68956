/*
 * Turns path texts, inspection results and packing results into the strings the firmware page
 * shows. A path text is first trimmed and checked against its placeholder, then converted from
 * UTF-8 before it reaches the file system. The functions keep no state, but two of them query the
 * disk, so their answers hold just for the moment of the call.
 */
#include "desktop/firmware/firmware_page_texts.hpp"

#include <system_error>

#include <fmt/format.h>

#include "common/errors.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "desktop/dashboard/formatters.hpp"
#include "firmware/flasher/flash_package.hpp"
#include "firmware/tools/firmware_reports.hpp"
#include "firmware/tools/firmware_text.hpp"
#include "firmware/tools/flash_risk.hpp"
#include "firmware/tools/kdimg_reader.hpp"

namespace quillmont::desktop {

std::optional<std::string> chosen_image_path(std::string_view text, std::string_view placeholder) {
    std::string path = trim(text);
    if (path.empty() || path == placeholder) return std::nullopt;
    return path;
}

std::filesystem::path utf8_path(std::string_view text) {
    // Copying into char8_t makes the path constructor read the bytes as UTF-8 on every platform.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

bool something_exists_at(const std::string& path) {
    std::error_code error;
    // The error_code overload returns false on failure instead of throwing.
    return std::filesystem::exists(utf8_path(path), error);
}

std::string package_folder_suggestion(std::string_view image_path, const std::filesystem::path& fallback) {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::absolute(utf8_path(image_path), error);
    // An empty folder skips the walk below and leads straight to the fallback.
    if (error) folder.clear();
    // Normalising first removes ".." parts, so each parent_path() step really goes up. With
    // "/data/new/a.img" the walk tries "/data/new", then "/data", then "/".
    folder = folder.lexically_normal().parent_path();
    while (!folder.empty()) {
        if (std::filesystem::is_directory(folder, error)) return path_text(folder);
        std::filesystem::path above = folder.parent_path();
        // A root is its own parent, so without this check the loop would never end on a missing
        // drive.
        if (above == folder) break;
        folder = std::move(above);
    }
    if (!fallback.empty() && std::filesystem::is_directory(fallback, error)) return path_text(fallback);
    return "";
}

std::string inspection_status(const KdimgInfo& info) {
    const std::optional<bool> hashes = info.all_partition_hashes_ok();
    // An absent result, meaning no overall verdict on the hashes, counts as a warning just like a
    // mismatch.
    const std::string_view word = hashes.value_or(false) ? "Verified" : "Hash warning";
    return fmt::format("{}: {} partitions, {}", word, info.partition_count,
                       format_number(Json(info.file_size), "B", 0));
}

std::string risk_status(const FirmwareRiskReport& report) {
    // The safe flag wins over the level text; otherwise a level "high" reads "HIGH risk".
    if (report.safe_to_flash) return "LOW risk: app partition only";
    return ascii_upper(report.risk_level) + " risk";
}

std::string changed_partitions_text(const FirmwareRiskReport& report) {
    return report.changed_partitions.empty() ? "none" : join_texts(report.changed_partitions, ",");
}

std::string package_title(std::string_view package_type) {
    return package_type == PACKAGE_TYPE_STOCK_RESTORE ? "Stock restore package ready" : "Flash package ready";
}

std::string package_report(const PreparedFirmwareImage& prepared) {
    std::string text = package_title(prepared.package_type) + ":\n" + path_text(prepared.output_dir) + "\n\n";
    text += "KDIMG:\n" + path_text(prepared.kdimg_path) + "\n\n";
    text += "SHA-256:\n" + prepared.kdimg_sha256 + "\n\n";
    // The risk report is optional, and its whole section is dropped when there is none.
    if (prepared.risk_report_path) text += "Risk report:\n" + path_text(*prepared.risk_report_path) + "\n\n";
    text += "Instructions:\n" + path_text(prepared.instructions_path) + "\n\n";
    return text + format_kdimg_report(prepared.info);
}

std::string official_firmware_report(std::string_view download_url, std::string_view source_url, bool opened) {
    const std::string_view heading =
        opened ? "Official Vuzizo firmware/download page opened in your browser:\n"
               : "The browser could not be opened. Open the official Vuzizo firmware/download page by hand:\n";
    return fmt::format(
        "{}{}\n\nUse the Vuzizo Nano 3S stock KDIMG/KDIMG.GZ for full recovery. For source-build reference, "
        "Vuzizo also publishes:\n{}",
        heading, download_url, source_url);
}

}  // namespace quillmont::desktop
