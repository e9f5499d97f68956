/*
 * Matches the partitions of two KDIMG images by key and gives each key a status. compare_kdimg
 * reads both images and passes them to compare_kdimg_infos, which builds a key map per image,
 * walks the left list and then the right one, and lets _same_partition decide between "unchanged"
 * and "changed". The entries hold copies of the partitions, so they stay valid once the infos are
 * moved into the result.
 */
#include "firmware/tools/kdimg_comparison.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <utility>

namespace quillmont {

namespace {

// Key -> the last partition with that key in list order.
std::map<std::string, const KdimgPartition*> key_map(const KdimgInfo& info) {
    // The pointers refer into info.partitions, so the map may be used only while that vector is
    // neither moved nor altered.
    std::map<std::string, const KdimgPartition*> map;
    for (const KdimgPartition& p : info.partitions) map[_partition_key(p)] = &p;
    return map;
}

std::optional<KdimgPartition> lookup(const std::map<std::string, const KdimgPartition*>& map, const std::string& key) {
    const auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return *it->second;
}

}  // namespace

// Both sizes are widened to signed 64 bits before subtracting, so shrinking from 4096 to 1024
// gives -3072 instead of wrapping.
std::int64_t KdimgPartitionComparison::size_delta() const {
    const std::int64_t left_size = left ? left->content_size : 0;
    const std::int64_t right_size = right ? right->content_size : 0;
    return right_size - left_size;
}

std::size_t KdimgComparison::changed_count() const {
    return static_cast<std::size_t>(std::count_if(partitions.begin(), partitions.end(), [](const auto& entry) {
        return entry.status != KDIMG_STATUS_UNCHANGED;
    }));
}

// An unnamed partition in table row 3 gets "partition-3" and so shares a key with a partition
// really named that.
std::string _partition_key(const KdimgPartition& partition) {
    return partition.name.empty() ? "partition-" + std::to_string(partition.index) : partition.name;
}

bool _same_partition(const KdimgPartition& left, const KdimgPartition& right) {
    const auto metadata = [](const KdimgPartition& p) {
        return std::tie(p.name, p.nand_offset, p.partition_size, p.erase_size, p.max_size, p.content_size);
    };
    return metadata(left) == metadata(right) && _partition_digest(left) == _partition_digest(right);
}

// Returns a reference into the partition, which must outlive its use. Images read without hash
// verification are therefore compared by their stored digests.
const std::string& _partition_digest(const KdimgPartition& partition) {
    if (partition.actual_sha256 && !partition.actual_sha256->empty()) return *partition.actual_sha256;
    return partition.expected_sha256;
}

std::string _short_digest(const std::optional<KdimgPartition>& partition) {
    if (!partition) return "--";
    return _partition_digest(*partition).substr(0, 12);
}

KdimgComparison compare_kdimg_infos(KdimgInfo left, KdimgInfo right) {
    KdimgComparison comparison;
    {
        // The maps live in this inner block so that their pointers are gone before the infos are
        // moved below.
        const auto left_map = key_map(left);
        const auto right_map = key_map(right);
        std::set<std::string> seen;
        for (const KdimgInfo* info : {&left, &right}) {
            for (const KdimgPartition& p : info->partitions) {
                std::string key = _partition_key(p);
                // Skips keys already handled: a repeat within one image, or a right-hand key that
                // the left pass has paired.
                if (!seen.insert(key).second) continue;
                KdimgPartitionComparison entry{key, "", lookup(left_map, key), lookup(right_map, key)};
                if (!entry.left)
                    entry.status = KDIMG_STATUS_ADDED;
                else if (!entry.right)
                    entry.status = KDIMG_STATUS_REMOVED;
                else
                    entry.status =
                        _same_partition(*entry.left, *entry.right) ? KDIMG_STATUS_UNCHANGED : KDIMG_STATUS_CHANGED;
                comparison.partitions.push_back(std::move(entry));
            }
        }
    }
    comparison.left = std::move(left);
    comparison.right = std::move(right);
    return comparison;
}

KdimgComparison compare_kdimg(const std::filesystem::path& left_path, const std::filesystem::path& right_path,
                              const KdimgReadOptions& options) {
    // Two separate statements fix the reading order; as arguments of one call, either image could
    // be read first.
    KdimgInfo left = inspect_kdimg(left_path, options);
    KdimgInfo right = inspect_kdimg(right_path, options);
    return compare_kdimg_infos(std::move(left), std::move(right));
}

}  // namespace quillmont
