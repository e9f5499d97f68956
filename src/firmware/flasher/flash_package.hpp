#pragma once
// Preparing a folder for flashing a Vuzizo Nano 3S (K230) KDIMG image by hand: the image is
// checked, expanded when gzip-compressed, and packed with a manifest, the flashing
// instructions and the reports. Nothing is flashed and no tool is started.
//
// The package is built in a hidden sibling folder and moved into place only when every step
// succeeded, so a refusal leaves the old package (or nothing new) behind; an existing folder
// is replaced only when it is recognisably a package of ours, file by file. Runs wholly on
// the calling thread; nothing guards two calls that target the same package folder.

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "common/json_file.hpp"
#include "firmware/release/quillmont_release_verification.hpp"
#include "firmware/tools/kdimg_reader.hpp"

namespace quillmont {

// An image that cannot be prepared for a controlled flash attempt. The text is the message
// alone; an error it replaces travels as a nested exception.
class FirmwarePrepError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

inline constexpr std::string_view FLASH_MANIFEST_NAME = "manifest.json";
inline constexpr std::string_view FLASH_INSTRUCTIONS_NAME = "FLASH_INSTRUCTIONS.txt";
inline constexpr std::string_view FLASH_RISK_REPORT_NAME = "FLASH_RISK_REPORT.txt";
inline constexpr std::string_view RELEASE_VERIFICATION_REPORT_NAME = "QUILLMONT_RELEASE_VERIFICATION.txt";
inline constexpr std::string_view KDIMG_REPORT_NAME = "KDIMG_REPORT.txt";
inline constexpr std::string_view FLASH_PACKAGE_FORMAT = "vuzizo-orvix-flash-prep-v1";
inline constexpr std::string_view SUPPORTED_CHIP_MARKER = "k230";
inline constexpr std::array<std::string_view, 2> SUPPORTED_BOARD_MARKERS = {"nano3", "nano3s"};
inline constexpr std::size_t MAX_PACKAGE_LABEL_LENGTH = 96;  // code points

struct PreparedFirmwareImage {
    std::filesystem::path source_path;  // the input image, absolute with links resolved
    std::filesystem::path output_dir;   // the package folder itself
    std::filesystem::path kdimg_path;   // the raw image in the package folder
    std::filesystem::path manifest_path;
    std::filesystem::path instructions_path;
    std::optional<std::filesystem::path> risk_report_path;           // with a stock image
    std::optional<std::filesystem::path> release_verification_path;  // for an approved release
    std::string source_sha256;  // of the input file as stored (compressed for a gzip input)
    std::string kdimg_sha256;   // of the raw image
    std::string package_type;   // "custom" or "stock_restore"
    KdimgInfo info;             // read back from the raw image; its path names the packaged file
};

struct FlashPackageOptions {
    // The package folder's name before cleaning; absent or empty selects the default label.
    std::optional<std::string> label;
    std::string package_type = "custom";  // or "stock_restore"
    // A stock image to rate the input against (used as given: no "~", not resolved).
    std::optional<std::filesystem::path> stock_compare_path;
    bool require_low_risk = false;                                 // no effect without a stock image
    bool approved_quillmont_release = false;                       // needs a stock image
    std::optional<std::filesystem::path> boot_asset_path;          // handed to the release gate
    bool overwrite = false;                                        // replace an existing package of ours
    std::string approved_boot_sha256{QUILLMONT_BOOT_SHA256};       // for the release gate
    std::shared_ptr<const Clock> clock = system_clock_instance();  // "created_at"
};

// Validates the image and prepares its package folder in `output_dir` (a leading "~" is
// expanded, links are resolved). Refusals raise FirmwarePrepError; errors of the file
// system, of reading the packaged copy and of the release gate pass unchanged.
PreparedFirmwareImage prepare_flash_package(const std::filesystem::path& image_path,
                                            const std::filesystem::path& output_dir,
                                            const FlashPackageOptions& options = {});

// ---- Steps, public for the tests ----------------------------------------------------------

// The Nano 3S rules: K230 chip, a Nano 3 board, both CRCs and every partition digest good.
void _validate_nano3s_image(const KdimgInfo& info);
std::string _default_label(const std::filesystem::path& path, std::string_view package_type);
std::string _raw_kdimg_name(const std::filesystem::path& path);
std::string _safe_label(std::string_view value);
// Whether `folder` holds a package of ours that may be replaced: a real folder of regular
// files only, with a manifest of our format naming a plain raw image file, and no file that
// is neither that image nor one of the package's own names.
bool _is_flash_package_folder(const std::filesystem::path& folder);
Json _build_manifest(const std::filesystem::path& source_path, const std::filesystem::path& kdimg_path,
                     const std::string& source_sha256, const std::string& kdimg_sha256, const KdimgInfo& info,
                     std::string_view package_type, bool risk_report_written, bool release_verification_written,
                     WallTime created_at);
// The bytes of manifest.json: keys sorted at every level, two-space indentation, bare line
// feeds, one after the closing brace.
std::string _manifest_text(const Json& manifest);

}  // namespace quillmont
