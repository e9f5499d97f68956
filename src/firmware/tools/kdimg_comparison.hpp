#pragma once
// Comparing two KDIMG images partition by partition, by partition metadata and content
// digest. The left image is the reference (the stock image), the right one the image under
// test (the candidate): "added" is present only on the right, "removed" only on the left.
// Stateless; any thread may call these.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/tools/kdimg_reader.hpp"

namespace quillmont {

inline constexpr std::string_view KDIMG_STATUS_ADDED = "added";
inline constexpr std::string_view KDIMG_STATUS_REMOVED = "removed";
inline constexpr std::string_view KDIMG_STATUS_CHANGED = "changed";
inline constexpr std::string_view KDIMG_STATUS_UNCHANGED = "unchanged";

struct KdimgPartitionComparison {
    std::string name;  // the partition key shared by both images
    std::string status;
    std::optional<KdimgPartition> left;
    std::optional<KdimgPartition> right;

    // Right content size minus left content size, a missing side counting as 0.
    std::int64_t size_delta() const;

    friend bool operator==(const KdimgPartitionComparison&, const KdimgPartitionComparison&) = default;
};

struct KdimgComparison {
    KdimgInfo left;
    KdimgInfo right;
    std::vector<KdimgPartitionComparison> partitions;  // left keys in left order, then right-only keys

    // Entries that are not "unchanged".
    std::size_t changed_count() const;

    friend bool operator==(const KdimgComparison&, const KdimgComparison&) = default;
};

// Reads the left image, then the right one (both through inspect_kdimg with `options`), and
// compares them. Errors of either read pass unchanged; the right file is not opened when
// the left one fails.
KdimgComparison compare_kdimg(const std::filesystem::path& left_path, const std::filesystem::path& right_path,
                              const KdimgReadOptions& options = {});
// The comparison of two images already read. When one image holds a key twice, the later
// partition in its list is the one compared.
KdimgComparison compare_kdimg_infos(KdimgInfo left, KdimgInfo right);

// The key a partition is matched by: its name, or "partition-" and its row index when unnamed.
std::string _partition_key(const KdimgPartition& partition);
// Equal name, NAND offset, partition, erase, maximum and content sizes and digest; the row
// index, content offset, flag and digest check results do not count.
bool _same_partition(const KdimgPartition& left, const KdimgPartition& right);
// The computed digest when there is one, else the stored digest.
const std::string& _partition_digest(const KdimgPartition& partition);
// The first 12 digits of the digest, or "--" for a missing side.
std::string _short_digest(const std::optional<KdimgPartition>& partition);

}  // namespace quillmont
