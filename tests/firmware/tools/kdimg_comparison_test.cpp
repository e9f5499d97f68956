/*
 * Checks how the partitions of two images are paired and what status a pair gets. Tests on records
 * built in memory cover keys, order and the fields that count; tests on written files cover
 * reading, where the hashing option decides whether computed or stored digests are compared. Left
 * is the reference side: its rows set the order, and a row missing on the right is reported as
 * removed.
 */
#include "firmware/tools/kdimg_comparison.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "firmware/tools/kdimg_test_images.hpp"
#include "kdimg_builder.hpp"

namespace quillmont {
namespace {

namespace fs = std::filesystem;
namespace kb = kdimg_builder;
using test::image_record;
using test::KdimgFilesTest;
using test::partition_record;

// Reduces a comparison to key and status in entry order, so one equality check covers pairing,
// order and result.
std::vector<std::pair<std::string, std::string>> keys_and_statuses(const KdimgComparison& comparison) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry : comparison.partitions) out.emplace_back(entry.name, entry.status);
    return out;
}

TEST_F(KdimgFilesTest, ComparingAnImageWithItselfOrACopyLeavesEverythingUnchanged) {
    const fs::path image = write_image("a.kdimg", test::three_partition_image());
    // The copy holds the same bytes compressed, so both forms must give equal partition records.
    const fs::path copy = write("b.kdimg.gz", kb::gzip(kb::read_file(image)));
    for (const fs::path& right : {image, copy}) {
        const KdimgComparison comparison = compare_kdimg(image, right);
        EXPECT_EQ(comparison.left.path, image);
        EXPECT_EQ(comparison.right.path, right);
        ASSERT_EQ(comparison.partitions.size(), 3u);
        for (const auto& entry : comparison.partitions) {
            EXPECT_EQ(entry.status, "unchanged") << entry.name;
            EXPECT_EQ(entry.size_delta(), 0);
            // Whole records are equal here, including the index and digest result that the status
            // itself ignores.
            EXPECT_EQ(entry.left, entry.right);
        }
        EXPECT_EQ(comparison.changed_count(), 0u);
    }
}

TEST(KdimgComparisonKeys, LeftKeysInLeftOrderThenRightOnlyKeysWithTheirStatuses) {
    // Row 2 has no name and gets the key partition-2, which meets the right row really called
    // partition-2. Their content is equal, but the names differ, so the pair is changed. boot has
    // index 0 on one side and 2 on the other and still counts as unchanged.
    const KdimgInfo left = image_record("left", {partition_record(0, "boot", "b"), partition_record(1, "app", "a"),
                                                 partition_record(2, "", "unnamed"), partition_record(3, "old", "o")});
    const KdimgInfo right = image_record("right", {partition_record(0, "new", "nnn"), partition_record(1, "app", "A"),
                                                   partition_record(2, "boot", "b"), partition_record(4, "", "x"),
                                                   partition_record(5, "partition-2", "unnamed")});
    const KdimgComparison comparison = compare_kdimg_infos(left, right);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"boot", "unchanged"}, {"app", "changed"}, {"partition-2", "changed"},
        {"old", "removed"},    {"new", "added"},   {"partition-4", "added"},
    };
    EXPECT_EQ(keys_and_statuses(comparison), expected);
    EXPECT_EQ(comparison.changed_count(), 5u);
    const auto& removed = comparison.partitions[3];
    EXPECT_FALSE(removed.right.has_value());
    // The absent side counts as zero bytes: 0 - 1 here, and 3 - 0 for the added partition below.
    EXPECT_EQ(removed.size_delta(), -1);
    const auto& added = comparison.partitions[4];
    EXPECT_FALSE(added.left.has_value());
    EXPECT_EQ(added.size_delta(), 3);
    EXPECT_EQ(_short_digest(added.left), "--");
    EXPECT_EQ(_short_digest(added.right), kb::sha256_hex("nnn").substr(0, 12));
    // A left unnamed row 3 and a right unnamed row 4 do not meet.
    const KdimgComparison unnamed = compare_kdimg_infos(image_record("l", {partition_record(3, "", "x")}),
                                                        image_record("r", {partition_record(4, "", "x")}));
    // The index is part of an unnamed row's key, so equal content does not bring the two together.
    const std::vector<std::pair<std::string, std::string>> apart = {{"partition-3", "removed"},
                                                                    {"partition-4", "added"}};
    EXPECT_EQ(keys_and_statuses(unnamed), apart);
}

TEST(KdimgComparisonFields, WhatMakesTwoPartitionsDifferent) {
    // The changes are made to a copy of base. Index, content offset, flag and check result do not
    // count; NAND offset, sizes and digest do. The computed digest wins over the stored one, which
    // is used when the computed one is absent or empty.
    const struct {
        const char* field;
        std::function<void(KdimgPartition&)> change;
        const char* status;
    } cases[] = {
        {"nothing", [](KdimgPartition&) {}, "unchanged"},
        {"index", [](KdimgPartition& p) { p.index = 9; }, "unchanged"},
        {"content offset", [](KdimgPartition& p) { p.content_offset += 512; }, "unchanged"},
        {"flag", [](KdimgPartition& p) { p.flag = 0xFFFF; }, "unchanged"},
        {"digest check result", [](KdimgPartition& p) { p.sha256_ok = false; }, "unchanged"},
        {"stored digest under an equal computed one",
         [](KdimgPartition& p) { p.expected_sha256 = std::string(64, '0'); }, "unchanged"},
        {"nand offset", [](KdimgPartition& p) { p.nand_offset += 1; }, "changed"},
        {"partition size", [](KdimgPartition& p) { p.partition_size += 1; }, "changed"},
        {"erase size", [](KdimgPartition& p) { p.erase_size += 1; }, "changed"},
        {"max size", [](KdimgPartition& p) { p.max_size += 1; }, "changed"},
        {"content size", [](KdimgPartition& p) { p.content_size += 1; }, "changed"},
        {"computed digest", [](KdimgPartition& p) { p.actual_sha256 = std::string(64, 'f'); }, "changed"},
        {"stored digest when not hashed",
         [](KdimgPartition& p) {
             // Without this the altered stored digest would be ignored, as in the case further up.
             p.actual_sha256.reset();
             p.expected_sha256 = std::string(64, 'e');
         },
         "changed"},
        {"empty computed digest falls back to the stored one", [](KdimgPartition& p) { p.actual_sha256 = ""; },
         "unchanged"},
    };
    const KdimgPartition base = partition_record(0, "app", "content");
    for (const auto& c : cases) {
        KdimgPartition other = base;
        c.change(other);
        const KdimgComparison comparison = compare_kdimg_infos(image_record("l", {base}), image_record("r", {other}));
        EXPECT_EQ(comparison.partitions.at(0).status, c.status) << c.field;
        EXPECT_EQ(_same_partition(base, other), std::string(c.status) == "unchanged") << c.field;
    }
    KdimgPartition renamed = base;
    // Tested on the pair directly, because compare_kdimg_infos first pairs rows by key, and a
    // named row's key is its name.
    renamed.name = "APP";
    EXPECT_FALSE(_same_partition(base, renamed));
    EXPECT_EQ(_short_digest(base).size(), 12u);
}

TEST(KdimgComparisonKeys, OfTwoPartitionsWithOneKeyTheLaterIsCompared) {
    // The first copy differs from stock, and the second equals it except for the index. Index 1 on
    // the right side below shows which one was kept.
    KdimgPartition first = partition_record(0, "uboot_a", "changed first copy");
    KdimgPartition second = partition_record(1, "uboot_a", "stock", 0x1000);
    const KdimgInfo stock = image_record("stock", {partition_record(0, "uboot_a", "stock", 0x1000)});
    const KdimgInfo candidate = image_record("candidate", {first, second});
    const KdimgComparison comparison = compare_kdimg_infos(stock, candidate);
    ASSERT_EQ(comparison.partitions.size(), 1u);
    EXPECT_EQ(comparison.partitions[0].status, "unchanged");
    EXPECT_EQ(comparison.partitions[0].right->index, 1);
}

TEST_F(KdimgFilesTest, ComputedDigestsCountWhenHashingIsOnAndStoredOnesWhenOff) {
    kb::ImageSpec stock = test::three_partition_image();
    kb::ImageSpec candidate = stock;
    candidate.partitions[2].digest = kb::sha256(candidate.partitions[2].content);  // app keeps its stored digest
    candidate.partitions[2].content[0] = 'X';
    const fs::path stock_path = write_image("stock.kdimg", stock);
    const fs::path candidate_path = write_image("candidate.kdimg", candidate);
    // Position 1 is app because the reader sorts by NAND offset; in the spec it is at 2.
    const auto app_status = [](const KdimgComparison& c) { return c.partitions.at(1).status; };
    EXPECT_EQ(app_status(compare_kdimg(stock_path, candidate_path)), "changed");
    EXPECT_EQ(app_status(compare_kdimg(stock_path, candidate_path, {.verify_hashes = false})), "unchanged");
}

TEST_F(KdimgFilesTest, TheLeftImageIsReadFirstAndItsFaultWins) {
    // 600 zero bytes are enough for a header and fail on the magic, while the 10 bytes on the
    // right would be reported as too small. The message therefore tells which file was read first.
    const fs::path broken_left = write("left.kdimg", std::string(600, '\0'));
    const fs::path broken_right = write("right.kdimg", std::string(10, '\0'));
    try {
        compare_kdimg(broken_left, broken_right);
        ADD_FAILURE() << "no error";
    } catch (const KdimgFormatError& error) {
        EXPECT_STREQ(error.what(), "bad KDIMG magic 0x00000000; expected 0x27cb8f93");
    }
    // The right file does not exist, yet the left one's format error comes out; with a good left
    // image the missing file is what gets reported.
    EXPECT_THROW(compare_kdimg(broken_left, dir_ / "missing.kdimg"), KdimgFormatError);
    EXPECT_THROW(compare_kdimg(write_image("good.kdimg", test::three_partition_image()), dir_ / "missing.kdimg"),
                 fs::filesystem_error);
}

TEST(KdimgComparisonCount, CountsEveryEntryThatIsNotUnchanged) {
    KdimgComparison comparison;
    // The entries have neither a left nor a right side, so the count has to rest on the status
    // text.
    for (const char* status : {"unchanged", "changed", "unchanged", "added", "removed", "unchanged"})
        comparison.partitions.push_back({"p", status, std::nullopt, std::nullopt});
    EXPECT_EQ(comparison.changed_count(), 3u);
}

}  // namespace
}  // namespace quillmont
