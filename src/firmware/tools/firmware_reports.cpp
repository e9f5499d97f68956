/*
 * Builds each report as a list of lines and joins it once at the end, so an empty string in the
 * list becomes a blank line. The risk report appends the whole comparison report as its last
 * element. Sizes, signed or not, go through one scaling routine that works on doubles.
 */
#include "firmware/tools/firmware_reports.hpp"

#include <array>
#include <cmath>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/text.hpp"
#include "firmware/tools/firmware_text.hpp"

namespace quillmont {

namespace {

// The empty last entry puts a blank line between this block and the comparison that follows it.
constexpr std::string_view SAFE_RESULT[] = {
    "Result:",
    "  Candidate only changes the allowed app partition set. This does not",
    "  guarantee a successful flash, but it avoids the highest-risk",
    "  bootloader/kernel/rootfs changes.",
    "",
};
constexpr std::string_view UNSAFE_RESULT[] = {
    "Result:",
    "  Do not flash this candidate until the findings above are understood.",
    "",
};

// An empty list leaves out the title as well, so a report without warnings shows no bare heading.
void add_findings(std::vector<std::string>& lines, const char* title, const std::vector<std::string>& findings) {
    if (findings.empty()) return;
    lines.emplace_back(title);
    for (const std::string& finding : findings) lines.push_back("  - " + finding);
    lines.emplace_back();
}

// Divides by 1024 until the value is below 1024 or the unit is GB, so 1536 gives "1.50 KB" and 2
// TiB gives "2048.00 GB". The unit is picked before rounding: 1048575 is 1023.999 KB and prints as
// "1024.00 KB". A negative value is below 1024 at once and stays in bytes, so signed callers pass
// the magnitude.
std::string format_size(double value) {
    static constexpr std::array<const char*, 4> UNITS = {"B", "KB", "MB", "GB"};
    std::size_t unit = 0;
    while (unit + 1 < UNITS.size() && !(value < 1024)) {
        value /= 1024;
        ++unit;
    }
    if (unit == 0) return fmt::format("{} B", static_cast<std::int64_t>(std::trunc(value)));
    return fmt::format("{:.2f} {}", value, UNITS[unit]);
}

}  // namespace

std::string _format_bytes(std::int64_t size) { return format_size(static_cast<double>(size)); }

std::string _format_signed_bytes(std::int64_t size) {
    // Without this case zero would take the minus branch below and print "-0 B".
    if (size == 0) return "+0 B";
    // Through the double: the magnitude of the most negative size does not fit an int64_t.
    return (size > 0 ? "+" : "-") + format_size(std::fabs(static_cast<double>(size)));
}

std::string _ok(bool value) { return value ? "OK" : "FAIL"; }

// The condition tests whether a value is present, not what it holds: a stored false gives "FAIL",
// and only absence gives "SKIPPED".
std::string _hash_summary(std::optional<bool> value) { return value ? _ok(*value) : "SKIPPED"; }

std::string format_kdimg_report(const KdimgInfo& info) {
    std::vector<std::string> lines = {
        "KDIMG inspection report",
        "File: " + path_text(info.path),
        "Size: " + _format_bytes(static_cast<std::int64_t>(info.file_size)),
        fmt::format("Version: {}", info.version),
        "Image: " + or_dashes(info.image_info),
        "Chip: " + or_dashes(info.chip_info),
        "Board: " + or_dashes(info.board_info),
        fmt::format("Header CRC32: {} 0x{:08x}", _ok(info.header_crc32_ok()), info.header_crc32),
        fmt::format("Partition CRC32: {} 0x{:08x}", _ok(info.partition_table_crc32_ok()), info.partition_table_crc32),
        "Partition hashes: " + _hash_summary(info.all_partition_hashes_ok()),
        "",
        "Partitions:",
    };
    for (const KdimgPartition& p : info.partitions) {
        // Widths are minimums that line the columns up: index 3 prints as "03", and a name longer
        // than 18 characters pushes the rest of its row to the right.
        lines.push_back(fmt::format("  {:02} {:<18} nand=0x{:08x} size={:>10} content={:>10} sha={}", p.index,
                                    or_dashes(p.name), p.nand_offset, _format_bytes(p.partition_size),
                                    _format_bytes(p.content_size), _hash_summary(p.sha256_ok)));
    }
    return join_texts(lines, "\n");
}

std::string format_kdimg_comparison(const KdimgComparison& comparison) {
    std::vector<std::string> lines = {
        "KDIMG comparison report",
        "Left:  " + path_text(comparison.left.path),
        "Right: " + path_text(comparison.right.path),
        fmt::format("Changed partitions: {}", comparison.changed_count()),
        "",
        "Partitions:",
    };
    for (const KdimgPartitionComparison& entry : comparison.partitions) {
        // Nine columns are exactly what "UNCHANGED" needs. The delta keeps its sign even at zero,
        // so an entry whose size did not change shows "+0 B".
        lines.push_back(fmt::format("  {:<9} {:<18} delta={:>10} left={:<12} right={:<12}", ascii_upper(entry.status),
                                    entry.name, _format_signed_bytes(entry.size_delta()), _short_digest(entry.left),
                                    _short_digest(entry.right)));
    }
    return join_texts(lines, "\n");
}

std::string format_flash_risk_report(const FirmwareRiskReport& report) {
    std::vector<std::string> lines = {
        "Firmware flash risk report",
        "Stock:     " + path_text(report.comparison.left.path),
        "Candidate: " + path_text(report.comparison.right.path),
        "Risk:      " + ascii_upper(report.risk_level),
        std::string("Safe flag: ") + (report.safe_to_flash ? "YES" : "NO"),
        "Allowed changed partitions: " + join_texts(report.allowed_changed_partitions, ", "),
        "Changed partitions: " +
            (report.changed_partitions.empty() ? std::string("none") : join_texts(report.changed_partitions, ", ")),
        "",
    };
    add_findings(lines, "Critical findings:", report.critical_findings);
    add_findings(lines, "Warnings:", report.warnings);
    // The closing text follows the flag alone, not risk_level or the findings, so the three agree
    // only if the rating that filled the report kept them consistent.
    if (report.safe_to_flash) {
        lines.insert(lines.end(), std::begin(SAFE_RESULT), std::end(SAFE_RESULT));
    } else {
        lines.insert(lines.end(), std::begin(UNSAFE_RESULT), std::end(UNSAFE_RESULT));
    }
    // The comparison text has no line feed at its end, so the joined report has none either.
    lines.push_back(format_kdimg_comparison(report.comparison));
    return join_texts(lines, "\n");
}

}  // namespace quillmont
