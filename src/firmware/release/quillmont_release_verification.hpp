#pragma once
// The release gate of the custom Quillmont OS whole-device image for the Nano 3S: against the
// stock image it was built from, exactly the two U-Boot slots and the application partition
// may change, both slots must hold the approved boot image and the layout must stay as it
// is. Every problem becomes one finding; one run reports all it sees. Stateless; any thread
// may call these.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/tools/kdimg_comparison.hpp"

namespace quillmont {

// The SHA-256 of the approved, boot-tested boot image (64 lower-case hex digits), set by the
// build (CMake cache variable QUILLMONT_BOOT_SHA256). The default, 64 zeros, approves nothing.
extern const std::string_view QUILLMONT_BOOT_SHA256;
// Sorted: the report and the finding print them in this order.
inline constexpr std::array<std::string_view, 3> EXPECTED_CHANGED_PARTITIONS = {"app_ubi", "uboot_a", "uboot_b"};
inline constexpr std::array<std::string_view, 2> BOOT_PARTITIONS = {"uboot_a", "uboot_b"};

struct QuillmontReleaseVerification {
    bool passed = false;                           // exactly when findings is empty
    std::filesystem::path stock_path;              // as the reader recorded it
    std::filesystem::path candidate_path;          // as the reader recorded it
    std::vector<std::string> changed_partitions;   // keys not "unchanged", in comparison order
    std::vector<std::string> findings;             // in check order
    std::optional<std::string> boot_asset_sha256;  // absent without a boot asset file
    std::string approved_boot_sha256;              // the digest the slots and the asset were held against

    friend bool operator==(const QuillmontReleaseVerification&, const QuillmontReleaseVerification&) = default;
};

struct ReleaseVerificationOptions {
    // A boot image file to hash and hold against the approved digest and both slots; a
    // leading "~" is expanded and links are resolved.
    std::optional<std::filesystem::path> boot_asset_path;
    std::string approved_boot_sha256{QUILLMONT_BOOT_SHA256};
};

// Compares the images (both fully hashed) and checks the candidate. Errors of the reader
// (KdimgFormatError, std::filesystem::filesystem_error) pass unchanged and no result is
// made; so does an error reading an existing boot asset. A boot asset that is not a regular
// file is a finding.
QuillmontReleaseVerification verify_quillmont_release(const std::filesystem::path& stock_path,
                                                      const std::filesystem::path& candidate_path,
                                                      const ReleaseVerificationOptions& options = {});
// The same check of a comparison already made of two fully hashed images (stock on the left).
QuillmontReleaseVerification verify_quillmont_release(const KdimgComparison& comparison,
                                                      const ReleaseVerificationOptions& options = {});

// The report of a verification: lines joined by line feeds, one line feed after the last,
// no blank line.
std::string format_quillmont_release_verification(const QuillmontReleaseVerification& verification);

}  // namespace quillmont
