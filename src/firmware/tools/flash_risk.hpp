#pragma once
// Rating the risk of flashing a candidate KDIMG image over a known stock image. One policy:
// only the allowed app partitions may differ; a different chip or board, a partition in
// only one image, a partition key held twice by one image or a changed boot/platform
// partition is critical; any other changed partition is a warning. Pure computation over
// the comparison; any thread may call it.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/tools/kdimg_comparison.hpp"

namespace quillmont {

inline constexpr std::array<std::string_view, 2> DEFAULT_ALLOWED_FLASH_CHANGES = {"app", "app_ubi"};
inline constexpr std::array<std::string_view, 10> BRICK_RISK_PARTITIONS = {"uboot_spl_a", "uboot_spl_b", "uboot_a",
                                                                           "uboot_b",     "uboot_env_a", "uboot_env_b",
                                                                           "rtt",         "linux",       "rootfs",
                                                                           "rootfs_ubi"};

struct FirmwareRiskReport {
    KdimgComparison comparison;                           // the stock image is its left, the candidate its right
    std::string risk_level;                               // "high", "medium" or "low"
    bool safe_to_flash = false;                           // exactly when the level is "low"
    std::vector<std::string> changed_partitions;          // as spelled in the comparison
    std::vector<std::string> allowed_changed_partitions;  // lower-cased, unique, sorted
    std::vector<std::string> critical_findings;
    std::vector<std::string> warnings;

    friend bool operator==(const FirmwareRiskReport&, const FirmwareRiskReport&) = default;
};

struct FlashRiskOptions {
    // Names in any letter case; blanks are not trimmed.
    std::vector<std::string> allowed_changes{DEFAULT_ALLOWED_FLASH_CHANGES.begin(),
                                             DEFAULT_ALLOWED_FLASH_CHANGES.end()};
    bool verify_hashes = true;
};

// Compares the two images (stock first) and rates the candidate. Errors of the reader pass
// unchanged and no report is made.
FirmwareRiskReport analyze_flash_risk(const std::filesystem::path& stock_path,
                                      const std::filesystem::path& candidate_path,
                                      const FlashRiskOptions& options = {});
// The rating of a comparison already made.
FirmwareRiskReport classify_flash_risk(KdimgComparison comparison, const std::vector<std::string>& allowed_changes);

}  // namespace quillmont
