/*
 * Holds a candidate image against its stock image and collects each mismatch as a line of text;
 * the verdict is simply whether that list stayed empty. The path overload compares both files with
 * hashing on and passes the comparison to the second overload, which does the checking. None of
 * its checks ends the run early, so one fault can show up in several findings. The small helpers
 * append to a findings vector handed to them rather than returning a status. The formatter prints
 * a finished result and checks nothing again.
 */
#include "firmware/release/quillmont_release_verification.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <type_traits>

#include <fmt/format.h>

#include "common/sha256.hpp"
#include "common/text.hpp"
#include "common/user_path.hpp"
#include "firmware/tools/firmware_text.hpp"
#include "firmware/tools/kdimg_comparison.hpp"

#ifndef QUILLMONT_BOOT_SHA256_HEX
#error "QUILLMONT_BOOT_SHA256_HEX must be defined by the build (CMake cache variable QUILLMONT_BOOT_SHA256)"
#endif

namespace quillmont {

namespace fs = std::filesystem;

// Constant-initialised from the literal, so default options built by another unit's static
// initialiser already see the digest.
const std::string_view QUILLMONT_BOOT_SHA256 = QUILLMONT_BOOT_SHA256_HEX;

namespace {

// Printed only when there are no findings. The text is fixed and names the partitions itself, so a
// change to the checks or to EXPECTED_CHANGED_PARTITIONS has to be repeated here.
constexpr std::array<std::string_view, 7> CLEAN_RESULT_LINES = {
    "Checks:",
    "- KDIMG metadata, partition table, and partition hashes are valid.",
    "- Stock and candidate board/chip metadata match.",
    "- No partition was added, removed, reordered, or relocated.",
    "- Only uboot_a, uboot_b, and app_ubi changed.",
    "- Both U-Boot slots contain the approved, previously boot-tested image.",
    "- All remaining platform partitions are byte-for-byte stock.",
};

// Integers in decimal, texts in their printed form in quotes.
template <class T>
std::string quoted_value(const T& value) {
    // The branch not taken is discarded at compile time. A plain if would have to compile both for
    // each T, and std::to_string accepts no std::string.
    if constexpr (std::is_integral_v<T>)
        return std::to_string(value);
    else
        return quoted_form(value);
}

std::string quoted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += quoted_form(items[i]);
    }
    return out + "]";
}

// Equal values add nothing. The subject brings its own trailing space, so header fields can pass
// an empty one: "uboot_a ", "index", 1, 2 and "changed" give "uboot_a index changed: stock=1,
// candidate=2".
template <class T>
void check_field(std::vector<std::string>& findings, std::string_view subject, std::string_view field, const T& stock,
                 const T& candidate, std::string_view verb) {
    if (stock == candidate) return;
    findings.push_back(fmt::format("{}{} {}: stock={}, candidate={}", subject, field, verb, quoted_value(stock),
                                   quoted_value(candidate)));
}

void check_image_integrity(std::vector<std::string>& findings, std::string_view label, const KdimgInfo& info) {
    if (!info.header_crc32_ok()) findings.push_back(fmt::format("{} header CRC32 failed", label));
    if (!info.partition_table_crc32_ok()) findings.push_back(fmt::format("{} partition-table CRC32 failed", label));
    // Comparing with true rejects an absent result as well as false, so a comparison made without
    // hashing cannot pass the gate.
    if (info.all_partition_hashes_ok() != true)
        findings.push_back(fmt::format("{} partition SHA-256 validation failed", label));
}

// Keeps table order and duplicates, since the caller compares the lists position by position.
std::vector<std::string> partition_names(const KdimgInfo& info) {
    std::vector<std::string> names;
    for (const KdimgPartition& p : info.partitions) names.push_back(p.name);
    return names;
}

void check_capacity(std::vector<std::string>& findings, const KdimgPartition& partition) {
    // Content that fills the partition exactly is accepted; only a larger size is a finding.
    if (partition.content_size > partition.max_size)
        findings.push_back(fmt::format("{} exceeds its partition capacity: {} > {}", partition.name,
                                       partition.content_size, partition.max_size));
}

// The layout findings of one partition present in both images. The size and content
// offset are left to the changed-set check.
void check_partition_layout(const KdimgPartition& stock, const KdimgPartition& candidate,
                            std::vector<std::string>& findings) {
    // Falls back to the stock name so that a finding about a candidate partition with an empty
    // name still says which one it means.
    const std::string subject = (candidate.name.empty() ? stock.name : candidate.name) + " ";
    check_field(findings, subject, "index", stock.index, candidate.index, "changed");
    check_field(findings, subject, "name", stock.name, candidate.name, "changed");
    check_field(findings, subject, "nand_offset", stock.nand_offset, candidate.nand_offset, "changed");
    check_field(findings, subject, "erase_size", stock.erase_size, candidate.erase_size, "changed");
    check_field(findings, subject, "max_size", stock.max_size, candidate.max_size, "changed");
    check_field(findings, subject, "flag", stock.flag, candidate.flag, "changed");
    check_capacity(findings, candidate);
}

// An absent value means the candidate has no partition of that name, which callers must keep apart
// from a digest that differs.
std::optional<std::string> slot_digest(const std::map<std::string, const KdimgPartition*>& by_name,
                                       std::string_view slot) {
    const auto it = by_name.find(std::string(slot));
    if (it == by_name.end()) return std::nullopt;
    return _partition_digest(*it->second);
}

}  // namespace

QuillmontReleaseVerification verify_quillmont_release(const fs::path& stock_path, const fs::path& candidate_path,
                                                      const ReleaseVerificationOptions& options) {
    return verify_quillmont_release(compare_kdimg(stock_path, candidate_path, KdimgReadOptions{.verify_hashes = true}),
                                    options);
}

QuillmontReleaseVerification verify_quillmont_release(const KdimgComparison& comparison,
                                                      const ReleaseVerificationOptions& options) {
    // The left side is taken as stock without any check; swapped sides would put the wrong image
    // through the slot and capacity checks.
    const KdimgInfo& stock = comparison.left;
    const KdimgInfo& candidate = comparison.right;
    const std::string& approved = options.approved_boot_sha256;
    std::vector<std::string> findings;

    check_image_integrity(findings, "stock", stock);
    check_image_integrity(findings, "candidate", candidate);

    check_field(findings, "", "version", stock.version, candidate.version, "mismatch");
    check_field(findings, "", "flag", stock.flag, candidate.flag, "mismatch");
    check_field(findings, "", "chip_info", stock.chip_info, candidate.chip_info, "mismatch");
    check_field(findings, "", "board_info", stock.board_info, candidate.board_info, "mismatch");

    // Vector equality covers count, names and order at once, so an added, removed or swapped
    // partition is caught here even if its contents are fine.
    if (partition_names(stock) != partition_names(candidate))
        findings.emplace_back("partition names or ordering differ from the stock image");

    std::vector<std::string> changed;
    for (const KdimgPartitionComparison& entry : comparison.partitions)
        if (entry.status != KDIMG_STATUS_UNCHANGED) changed.push_back(entry.name);
    const std::set<std::string> expected(EXPECTED_CHANGED_PARTITIONS.begin(), EXPECTED_CHANGED_PARTITIONS.end());
    // Set equality works both ways: a fourth changed partition fails, and so does a candidate
    // whose app_ubi is still identical to stock. The sorted copy is for the message only; the
    // result keeps comparison order.
    if (std::set<std::string>(changed.begin(), changed.end()) != expected) {
        std::vector<std::string> actual = changed;
        std::sort(actual.begin(), actual.end());
        findings.push_back("unexpected changed partitions: expected=" +
                           quoted_list(std::vector<std::string>(expected.begin(), expected.end())) +
                           ", actual=" + quoted_list(actual));
    }

    // An entry found in one image only has no counterpart to compare field by field.
    for (const KdimgPartitionComparison& entry : comparison.partitions)
        if (entry.left && entry.right) check_partition_layout(*entry.left, *entry.right, findings);

    std::map<std::string, const KdimgPartition*> by_name;
    // The pointers refer into the caller's comparison, so nothing is copied and the map must not
    // outlive it. If a name occurs twice, the last partition wins.
    for (const KdimgPartition& p : candidate.partitions) by_name[p.name] = &p;
    for (const std::string_view slot : BOOT_PARTITIONS) {
        const std::optional<std::string> digest = slot_digest(by_name, slot);
        // An empty optional is unequal to any string, so a missing slot is reported too, with "--"
        // as its digest. The match is textual, so upper-case hex in the approved value would not
        // match lower-case digits.
        if (digest != approved)
            findings.push_back(
                fmt::format("{} SHA-256 is not the approved Quillmont boot image: {}", slot, digest.value_or("--")));
    }

    // Needs no stock counterpart, so it also measures an app_ubi that only the candidate has. When
    // both images have one, the layout pass has measured it already and an oversized one is listed
    // twice.
    if (const auto app = by_name.find("app_ubi"); app != by_name.end()) check_capacity(findings, *app->second);

    std::optional<std::string> asset_digest;
    if (options.boot_asset_path) {
        const fs::path asset = resolve_user_path(*options.boot_asset_path);
        std::error_code ec;
        // The error_code overload turns a failed status query into false, so an unreachable path
        // or a directory becomes a finding instead of an exception, and asset_digest stays absent.
        if (!fs::is_regular_file(asset, ec)) {
            findings.push_back("boot asset not found: " + path_text(asset));
        } else {
            asset_digest = sha256_of_file(asset);
            // The asset is held against the approved digest and then against the slots,
            // independently. If asset and slots share one unapproved digest, the asset is reported
            // here and each slot by the earlier loop, but no slot mismatch follows.
            if (*asset_digest != approved) findings.push_back("boot asset SHA-256 is not approved: " + *asset_digest);
            for (const std::string_view slot : BOOT_PARTITIONS) {
                const std::optional<std::string> digest = slot_digest(by_name, slot);
                // Slots that are missing or have an empty digest are skipped, as there is nothing
                // to compare with the asset.
                if (digest && !digest->empty() && *digest != *asset_digest)
                    findings.push_back(fmt::format("{} does not match the supplied Quillmont boot asset", slot));
            }
        }
    }

    QuillmontReleaseVerification result;
    // Must be read before findings is moved into the result below, because a moved-from vector has
    // no guaranteed contents.
    result.passed = findings.empty();
    result.stock_path = stock.path;
    result.candidate_path = candidate.path;
    result.changed_partitions = std::move(changed);
    result.findings = std::move(findings);
    result.boot_asset_sha256 = std::move(asset_digest);
    result.approved_boot_sha256 = approved;
    return result;
}

std::string format_quillmont_release_verification(const QuillmontReleaseVerification& verification) {
    std::vector<std::string> lines = {
        "Quillmont OS release verification",
        std::string("Result: ") + (verification.passed ? "PASS" : "FAIL"),
        "Stock: " + path_text(verification.stock_path),
        "Candidate: " + path_text(verification.candidate_path),
        "Approved changed partitions: " +
            join_texts(std::vector<std::string>(EXPECTED_CHANGED_PARTITIONS.begin(), EXPECTED_CHANGED_PARTITIONS.end()),
                       ", "),
        "Actual changed partitions: " + (verification.changed_partitions.empty()
                                             ? std::string("none")
                                             : join_texts(verification.changed_partitions, ", ")),
        "Approved boot SHA-256: " + verification.approved_boot_sha256,
    };
    if (verification.boot_asset_sha256 && !verification.boot_asset_sha256->empty())
        lines.push_back("Boot asset SHA-256: " + *verification.boot_asset_sha256);
    // Chosen by the findings, while the Result line follows passed. The two agree for results made
    // by the verifier; one filled in by hand has to keep them in step.
    if (!verification.findings.empty()) {
        lines.emplace_back("Findings:");
        for (const std::string& finding : verification.findings) lines.push_back("- " + finding);
    } else {
        lines.insert(lines.end(), CLEAN_RESULT_LINES.begin(), CLEAN_RESULT_LINES.end());
    }
    return join_texts(lines, "\n") + "\n";
}

}  // namespace quillmont
