#pragma once
// What the firmware page shows besides the tools' own reports: which image a path variable
// names, the status lines of an inspection and of a risk rating, the report of a written
// package and of the download page, and the fixed parameters of the two packing actions.
// Pure functions and constants; any thread.

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmont {
struct KdimgInfo;
struct FirmwareRiskReport;
struct PreparedFirmwareImage;
}  // namespace quillmont

namespace quillmont::desktop {

// The initial texts of the two path variables; each also means that no image is chosen.
inline constexpr std::string_view NO_IMAGE_SELECTED = "No image selected";
inline constexpr std::string_view NO_STOCK_IMAGE_SELECTED = "No stock image selected";
inline constexpr std::string_view FIRMWARE_STATUS_INITIAL = "Read-only";

inline constexpr std::string_view PACKAGE_TYPE_CUSTOM = "custom";
inline constexpr std::string_view PACKAGE_TYPE_STOCK_RESTORE = "stock_restore";

// One of the two packing actions: what it calls no image, the package it makes, the status
// while it runs, its folder dialog's title and its worker's name.
struct FirmwarePackingAction {
    std::string_view empty_label;
    std::string_view package_type;
    std::string_view status_text;
    std::string_view dialog_title;
    std::string_view thread_name;
};

inline constexpr FirmwarePackingAction FLASH_PACKING{NO_IMAGE_SELECTED, PACKAGE_TYPE_CUSTOM,
                                                     "Preparing flash package...", "Choose Flash Package Folder",
                                                     "firmware-flash-prep"};
inline constexpr FirmwarePackingAction RESTORE_PACKING{NO_STOCK_IMAGE_SELECTED, PACKAGE_TYPE_STOCK_RESTORE,
                                                       "Preparing stock restore package...",
                                                       "Choose Restore Package Folder", "stock-restore-prep"};

// The image a path variable's text names: the text without blanks at both ends, or none
// when that is empty or the variable's placeholder.
std::optional<std::string> chosen_image_path(std::string_view text, std::string_view placeholder);

// A UTF-8 path text as a path (on Windows, too, where a narrow text means the code page).
std::filesystem::path utf8_path(std::string_view text);
// Whether anything (a file, a folder, ...) exists at the path; an unreadable place counts as
// nothing.
bool something_exists_at(const std::string& path);
// The folder a package-folder chooser opens in: the image's own folder, else the nearest
// folder above it that exists, else `fallback` when that is a folder; the empty text when
// none is (the chooser then opens where it likes). Never a folder that does not exist, so the
// chooser never starts on an error. A relative image path counts from the working folder.
std::string package_folder_suggestion(std::string_view image_path, const std::filesystem::path& fallback);

// "Verified: 3 partitions, 4096 B", or "Hash warning: ..." unless every partition was hashed
// and matched.
std::string inspection_status(const KdimgInfo& info);
// "LOW risk: app partition only" for a safe rating, else the level in capitals and " risk".
std::string risk_status(const FirmwareRiskReport& report);
// The changed partitions joined by "," without blanks, or "none".
std::string changed_partitions_text(const FirmwareRiskReport& report);
// "Stock restore package ready" or "Flash package ready".
std::string package_title(std::string_view package_type);
// The success report of a written package: its paths and digest, then the image report.
std::string package_report(const PreparedFirmwareImage& prepared);
// The report after asking the desktop to open the download page: that it opened, or that
// it could not and the address is to be opened by hand.
std::string official_firmware_report(std::string_view download_url, std::string_view source_url, bool opened);

}  // namespace quillmont::desktop
