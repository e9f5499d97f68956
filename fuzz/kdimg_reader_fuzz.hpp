#pragma once
// One input of the KDIMG reader fuzz target, shared with the test that replays its seeds.
//
// Input layout: the first byte chooses how the rest is read; its bits 0 and 1: 0 or 3 a
// plain image file, 1 the rest compressed here into a gzip file, 2 the rest as the bytes
// of a ".gz" file. Bit 2 repairs both CRC-32s of the plain bytes first (modes 0, 1 and 3),
// so mutations reach the rows and the hashing; bit 3 turns hashing off.
//
// Only KdimgFormatError may escape the reader. A returned record must keep the reader's
// guarantees, and reports, a lookup and a self-comparison must not throw. A broken
// guarantee throws std::logic_error, which the fuzz target lets escape as a finding.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/text.hpp"
#include "firmware/tools/firmware_reports.hpp"
#include "firmware/tools/flash_risk.hpp"
#include "firmware/tools/kdimg_comparison.hpp"
#include "firmware/tools/kdimg_reader.hpp"
#include "kdimg_builder.hpp"

namespace quillmont::fuzz {

inline void kdimg_require(bool condition, const char* what) {
    if (!condition) throw std::logic_error(what);
}

inline void check_kdimg_record(const KdimgInfo& info, const std::string* payload, bool hashed) {
    kdimg_require(info.partition_count == info.partitions.size(), "count differs from rows");
    kdimg_require(info.header_crc32_ok() && info.partition_table_crc32_ok(), "CRC mismatch returned");
    if (payload != nullptr) kdimg_require(info.file_size == payload->size(), "file size");
    std::set<std::int64_t> indices;
    for (std::size_t k = 0; k < info.partitions.size(); ++k) {
        const KdimgPartition& p = info.partitions[k];
        indices.insert(p.index);
        if (k > 0) {
            const KdimgPartition& before = info.partitions[k - 1];
            kdimg_require(before.nand_offset < p.nand_offset ||
                              (before.nand_offset == p.nand_offset && before.index < p.index),
                          "not a stable sort by NAND offset");
        }
        kdimg_require(static_cast<std::uint64_t>(p.content_offset) + p.content_size <= info.file_size,
                      "content past the payload");
        kdimg_require(p.expected_sha256.size() == 64, "stored digest text");
        kdimg_require(p.actual_sha256.has_value() == hashed && p.sha256_ok.has_value() == hashed,
                      "hashes on some rows");
        if (hashed) {
            kdimg_require(*p.sha256_ok == (*p.actual_sha256 == p.expected_sha256), "sha256_ok");
            if (payload != nullptr)
                kdimg_require(*p.actual_sha256 ==
                                  kdimg_builder::sha256_hex(
                                      std::string_view(*payload).substr(p.content_offset, p.content_size)),
                              "computed digest");
        }
    }
    kdimg_require(indices.size() == info.partitions.size() &&
                      (indices.empty() ||
                       (*indices.begin() == 0 && *indices.rbegin() == static_cast<std::int64_t>(indices.size()) - 1)),
                  "row indices");
    kdimg_require(info.all_partition_hashes_ok().has_value() == hashed, "all_partition_hashes_ok");
}

inline void check_kdimg_lookup(const KdimgInfo& info) {
    const KdimgPartition& first = info.partitions.front();
    kdimg_require(&_resolve_partition(info, first.index) == &first, "lookup by index");
    kdimg_require(&_resolve_partition(info, " " + std::to_string(first.index) + " ") == &first, "lookup by digits");
    if (first.name.empty() || first.name.find_first_not_of("0123456789") == std::string::npos) return;
    const std::size_t same = static_cast<std::size_t>(
        std::count_if(info.partitions.begin(), info.partitions.end(),
                      [&](const KdimgPartition& p) { return ascii_lower(p.name) == ascii_lower(first.name); }));
    try {
        const KdimgPartition& found = _resolve_partition(info, first.name);
        kdimg_require(same == 1 && &found == &first, "lookup by name");
    } catch (const KdimgFormatError&) {
        kdimg_require(same > 1, "unique name not found");
    }
}

inline void check_kdimg_self_comparison(const KdimgInfo& info) {
    const KdimgComparison comparison = compare_kdimg_infos(info, info);
    std::set<std::string> keys;
    for (const KdimgPartition& p : info.partitions) keys.insert(_partition_key(p));
    kdimg_require(comparison.partitions.size() == keys.size(), "one entry per key");
    for (const KdimgPartitionComparison& entry : comparison.partitions)
        kdimg_require(entry.status == KDIMG_STATUS_UNCHANGED && entry.size_delta() == 0, "self-comparison changed");
    kdimg_require(comparison.changed_count() == 0, "changed count");
    const FirmwareRiskReport risk = classify_flash_risk(comparison, {"app", "app_ubi"});
    kdimg_require(risk.changed_partitions.empty() && risk.warnings.empty(), "self rating");
    const std::string reports[] = {format_kdimg_report(info), format_kdimg_comparison(comparison),
                                   format_flash_risk_report(risk)};
    for (const std::string& text : reports) kdimg_require(!text.empty() && text.back() != '\n', "report ends");
}

inline void exercise_kdimg_input(std::string_view input, const std::filesystem::path& work_dir) {
    if (input.empty()) return;
    const unsigned mode = static_cast<unsigned char>(input[0]) & 0x03;
    const bool repair = (static_cast<unsigned char>(input[0]) & 0x04) != 0;
    const bool hashed = (static_cast<unsigned char>(input[0]) & 0x08) == 0;
    std::string payload(input.substr(1));
    if (repair && mode != 2) kdimg_builder::repair_crcs(payload);
    const std::filesystem::path file = work_dir / (mode == 1 || mode == 2 ? "input.kdimg.gz" : "input.kdimg");
    kdimg_builder::write_file(file, mode == 1 ? kdimg_builder::gzip(payload) : payload);

    KdimgInfo info;
    try {
        info = inspect_kdimg(file, {.verify_hashes = hashed});
    } catch (const KdimgFormatError&) {
        return;
    }
    check_kdimg_record(info, mode == 2 ? nullptr : &payload, hashed);
    kdimg_require(info.path == file, "path");
    check_kdimg_lookup(info);
    check_kdimg_self_comparison(info);
}

}  // namespace quillmont::fuzz
