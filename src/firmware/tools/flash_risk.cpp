/*
 * Turns a comparison of two KDIMG images into a risk level with the findings behind it.
 * analyze_flash_risk reads and compares the images, then hands the result to classify_flash_risk,
 * which applies the identity, duplicate-key and per-partition rules in turn. The rules only append
 * to the two finding lists, and the level is derived from those lists at the end, so a new rule
 * has to run before that point. Allowed and boot/platform names are matched in lower case, but
 * findings keep the comparison's spelling.
 */
#include "firmware/tools/flash_risk.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "common/text.hpp"

namespace quillmont {

namespace {

std::string or_dashes(const std::string& text) { return text.empty() ? "--" : text; }

// The texts must be equal to the letter, case included; two empty texts count as a match.
void identity_rule(const std::string& what, const std::string& stock, const std::string& candidate,
                   std::vector<std::string>& critical) {
    if (stock != candidate)
        critical.push_back(what + " mismatch: stock=" + or_dashes(stock) + " candidate=" + or_dashes(candidate));
}

// Counts by the same key the comparison matches on, so an entry's name can be looked up here
// directly.
std::map<std::string, std::size_t> key_counts(const KdimgInfo& info) {
    std::map<std::string, std::size_t> counts;
    for (const KdimgPartition& p : info.partitions) ++counts[_partition_key(p)];
    return counts;
}

// The table is in lower case, so the caller has to lower the name first.
bool is_brick_risk(const std::string& lower_name) {
    return std::find(BRICK_RISK_PARTITIONS.begin(), BRICK_RISK_PARTITIONS.end(), lower_name) !=
           BRICK_RISK_PARTITIONS.end();
}

}  // namespace

FirmwareRiskReport classify_flash_risk(KdimgComparison comparison, const std::vector<std::string>& allowed_changes) {
    FirmwareRiskReport report;
    std::set<std::string> allowed;
    for (const std::string& name : allowed_changes) allowed.insert(ascii_lower(name));
    report.allowed_changed_partitions.assign(allowed.begin(), allowed.end());

    for (const KdimgPartitionComparison& entry : comparison.partitions)
        if (entry.status != KDIMG_STATUS_UNCHANGED) report.changed_partitions.push_back(entry.name);

    identity_rule("chip", comparison.left.chip_info, comparison.right.chip_info, report.critical_findings);
    identity_rule("board", comparison.left.board_info, comparison.right.board_info, report.critical_findings);

    // The comparison keeps only the later of two partitions with one key, so a changed first
    // copy would pass unseen: a key held twice is critical on its own.
    const auto left_counts = key_counts(comparison.left);
    const auto right_counts = key_counts(comparison.right);
    for (const KdimgPartitionComparison& entry : comparison.partitions) {
        const auto held = [&](const std::map<std::string, std::size_t>& counts) {
            const auto it = counts.find(entry.name);
            return it == counts.end() ? 0 : it->second;
        };
        // Keys are unique in the comparison, so one finding covers a key that both images repeat.
        // It is raised even when the entry's status is "unchanged".
        if (held(left_counts) > 1 || held(right_counts) > 1)
            report.critical_findings.push_back("duplicate partition: " + entry.name);
    }

    for (const KdimgPartitionComparison& entry : comparison.partitions) {
        if (entry.status == KDIMG_STATUS_UNCHANGED) continue;
        if (entry.status == KDIMG_STATUS_ADDED || entry.status == KDIMG_STATUS_REMOVED) {
            report.critical_findings.push_back(entry.status + " partition: " + entry.name);
            continue;
        }
        const std::string lower = ascii_lower(entry.name);
        // Tested before the allowed list, so listing "linux" in allowed_changes does not excuse
        // it: a changed linux partition still rates "high".
        if (is_brick_risk(lower)) {
            report.critical_findings.push_back("changed boot/platform partition: " + entry.name);
        } else if (!allowed.contains(lower)) {
            report.warnings.push_back("changed non-standard partition: " + entry.name);
        }
    }

    // One critical finding outweighs any number of warnings. With the default list, a change in
    // "app" alone leaves both lists empty and gives "low".
    report.risk_level = !report.critical_findings.empty() ? "high" : !report.warnings.empty() ? "medium" : "low";
    report.safe_to_flash = report.risk_level == "low";
    // Moved only now, because the loops above still read its partitions and both image infos.
    report.comparison = std::move(comparison);
    return report;
}

FirmwareRiskReport analyze_flash_risk(const std::filesystem::path& stock_path,
                                      const std::filesystem::path& candidate_path, const FlashRiskOptions& options) {
    return classify_flash_risk(compare_kdimg(stock_path, candidate_path, {.verify_hashes = options.verify_hashes}),
                               options.allowed_changes);
}

}  // namespace quillmont
