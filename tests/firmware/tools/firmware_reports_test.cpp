/*
 * Pins the exact text of the inspection, comparison and flash risk reports. Hand-made image
 * records go straight into format_kdimg_report, or through compare_kdimg_infos into
 * format_kdimg_comparison, or one step further through classify_flash_risk into
 * format_flash_risk_report. The expected comparison texts are shared constants because a risk
 * report ends with the comparison it was built from, so a change to the comparison layout shows up
 * in the risk tests too.
 */
#include "firmware/tools/firmware_reports.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "firmware/tools/flash_risk.hpp"
#include "firmware/tools/kdimg_comparison.hpp"
#include "firmware/tools/kdimg_test_images.hpp"

namespace quillmont {
namespace {

// Digests are one character repeated 64 times, so the twelve characters shown in a comparison tell
// their source at a glance. Nothing is cross-checked: ok is stored as given, and the caller must
// make it agree with digest and computed.
KdimgPartition row(std::int64_t index, std::string name, std::uint32_t nand, std::uint32_t size, std::uint32_t content,
                   char digest, std::optional<char> computed, std::optional<bool> ok) {
    KdimgPartition p;
    p.index = index;
    p.name = std::move(name);
    p.nand_offset = nand;
    p.partition_size = size;
    p.content_size = content;
    p.expected_sha256 = std::string(64, digest);
    if (computed) p.actual_sha256 = std::string(64, *computed);
    p.sha256_ok = ok;
    return p;
}

// Named and unnamed rows; a name of exactly 18 characters and a longer one; index 100.
KdimgInfo stock_image() {
    // Row 1 stores a digest of 2s but computes to 3s, so it is the one failing row and shows which
    // digest the comparison prints. The sizes sit at unit limits: 1023 stays in bytes, and 1048575
    // is one byte short of 1 MB.
    KdimgInfo info =
        test::image_record("images/stock.kdimg",
                           {
                               row(0, "uboot_spl_a", 0, 0x80000, 1536, '1', '1', true),
                               row(1, "", 0x80000, 1023, 0, '2', '3', false),
                               row(12, "exactly_eighteen18", 0x100000, 0x100000, 1048575, '4', '4', true),
                               row(100, "name_longer_than_eighteen", 0x12345678, 0x80000000u, 5, '5', '5', true),
                           });
    info.file_size = 4194304;
    // Stored and calculated values are set together because OK or FAIL comes from comparing them.
    // The leading zeros show that the printed value is padded to eight digits.
    info.header_crc32 = info.calculated_header_crc32 = 0x0badf00d;
    info.partition_table_crc32 = info.calculated_partition_table_crc32 = 0x00c0ffee;
    return info;
}

KdimgInfo candidate_image() {
    // Against stock_image this leaves out the unnamed row, adds app and alters two content sizes:
    // 1048675 - 1048575 gives +100 B and 3 - 5 gives -2 B. The index of exactly_eighteen18 is 12
    // there and 1 here, because rows are paired by name.
    return test::image_record("images/candidate.kdimg.gz",
                              {
                                  row(0, "uboot_spl_a", 0, 0x80000, 1536, '1', '1', true),
                                  row(1, "exactly_eighteen18", 0x100000, 0x100000, 1048675, '6', '6', true),
                                  row(2, "name_longer_than_eighteen", 0x12345678, 0x80000000u, 3, '7', '7', true),
                                  row(3, "app", 0x200000, 0x100000, 1536, '8', '8', true),
                              });
}

// The comparison of stock_image with candidate_image, and with itself; the risk reports end
// with them.
const std::string COMPARISON_REPORT =
    "KDIMG comparison report\n"
    "Left:  images/stock.kdimg\n"
    "Right: images/candidate.kdimg.gz\n"
    "Changed partitions: 4\n"
    "\n"
    "Partitions:\n"
    "  UNCHANGED uboot_spl_a        delta=      +0 B left=111111111111 right=111111111111\n"
    "  REMOVED   partition-1        delta=      +0 B left=333333333333 right=--          \n"
    "  CHANGED   exactly_eighteen18 delta=    +100 B left=444444444444 right=666666666666\n"
    "  CHANGED   name_longer_than_eighteen delta=      -2 B left=555555555555 right=777777777777\n"
    "  ADDED     app                delta=  +1.50 KB left=--           right=888888888888";
// The unnamed row appears under the key partition-1 and with 3s on both sides, its computed digest
// and not the stored 2s.
const std::string SELF_COMPARISON_REPORT =
    "KDIMG comparison report\n"
    "Left:  images/stock.kdimg\n"
    "Right: images/stock.kdimg\n"
    "Changed partitions: 0\n"
    "\n"
    "Partitions:\n"
    "  UNCHANGED uboot_spl_a        delta=      +0 B left=111111111111 right=111111111111\n"
    "  UNCHANGED partition-1        delta=      +0 B left=333333333333 right=333333333333\n"
    "  UNCHANGED exactly_eighteen18 delta=      +0 B left=444444444444 right=444444444444\n"
    "  UNCHANGED name_longer_than_eighteen delta=      +0 B left=555555555555 right=555555555555";

TEST(KdimgReport, NamedAndUnnamedPartitionsWithHashes) {
    // Names are padded to 18 characters and sizes to 10, but longer text is not cut: the last row
    // pushes its columns to the right, and index 100 outgrows the two-digit field. One failing row
    // is enough to turn the summary to FAIL.
    EXPECT_EQ(format_kdimg_report(stock_image()),
              "KDIMG inspection report\n"
              "File: images/stock.kdimg\n"
              "Size: 4.00 MB\n"
              "Version: 2\n"
              "Image: --\n"
              "Chip: k230\n"
              "Board: nano3s\n"
              "Header CRC32: OK 0x0badf00d\n"
              "Partition CRC32: OK 0x00c0ffee\n"
              "Partition hashes: FAIL\n"
              "\n"
              "Partitions:\n"
              "  00 uboot_spl_a        nand=0x00000000 size= 512.00 KB content=   1.50 KB sha=OK\n"
              "  01 --                 nand=0x00080000 size=    1023 B content=       0 B sha=FAIL\n"
              "  12 exactly_eighteen18 nand=0x00100000 size=   1.00 MB content=1024.00 KB sha=OK\n"
              "  100 name_longer_than_eighteen nand=0x12345678 size=   2.00 GB content=       5 B sha=OK");
}

TEST(KdimgReport, HashesSkippedAndAFailedHeaderCrcStillShowsTheStoredValue) {
    KdimgInfo info = stock_image();
    // The stored checksum stays 0x0badf00d, so the expected line proves that the report does not
    // print the calculated 1.
    info.calculated_header_crc32 = 1;
    for (KdimgPartition& p : info.partitions) {
        // Both fields go together, as in an image read without hashing; a missing sha256_ok prints
        // SKIPPED, which is distinct from FAIL.
        p.actual_sha256.reset();
        p.sha256_ok.reset();
    }
    EXPECT_EQ(format_kdimg_report(info),
              "KDIMG inspection report\n"
              "File: images/stock.kdimg\n"
              "Size: 4.00 MB\n"
              "Version: 2\n"
              "Image: --\n"
              "Chip: k230\n"
              "Board: nano3s\n"
              "Header CRC32: FAIL 0x0badf00d\n"
              "Partition CRC32: OK 0x00c0ffee\n"
              "Partition hashes: SKIPPED\n"
              "\n"
              "Partitions:\n"
              "  00 uboot_spl_a        nand=0x00000000 size= 512.00 KB content=   1.50 KB sha=SKIPPED\n"
              "  01 --                 nand=0x00080000 size=    1023 B content=       0 B sha=SKIPPED\n"
              "  12 exactly_eighteen18 nand=0x00100000 size=   1.00 MB content=1024.00 KB sha=SKIPPED\n"
              "  100 name_longer_than_eighteen nand=0x12345678 size=   2.00 GB content=       5 B sha=SKIPPED");
}

TEST(KdimgReport, NoPartitionsEndsWithTheTitleLine) {
    // The two empty strings are chip and board, which print as two dashes. With no rows there is
    // no hash result, hence SKIPPED and not OK, and the text stops after the title without a final
    // line break.
    KdimgInfo info = test::image_record("e.kdimg", {}, "", "");
    info.version = 0;
    info.file_size = 1023;
    info.image_info = "img";
    EXPECT_EQ(format_kdimg_report(info),
              "KDIMG inspection report\n"
              "File: e.kdimg\n"
              "Size: 1023 B\n"
              "Version: 0\n"
              "Image: img\n"
              "Chip: --\n"
              "Board: --\n"
              "Header CRC32: OK 0x00000000\n"
              "Partition CRC32: OK 0x00000000\n"
              "Partition hashes: SKIPPED\n"
              "\n"
              "Partitions:");
}

TEST(KdimgComparisonReport, EveryStatusWithPaddedDigestFields) {
    // The four changes are one removed, two changed and one added partition. An absent side prints
    // two dashes filled up to twelve characters, so the removed row ends in ten blanks.
    EXPECT_EQ(format_kdimg_comparison(compare_kdimg_infos(stock_image(), candidate_image())), COMPARISON_REPORT);
}

TEST(FlashRiskReport, UnsafeWithCriticalFindingsAndWarnings) {
    // app is on the allowed list and still ends up critical, because the list covers changed
    // partitions and not added ones. The two changed rows are neither allowed nor boot partitions
    // and become warnings.
    const FirmwareRiskReport report =
        classify_flash_risk(compare_kdimg_infos(stock_image(), candidate_image()), {"app", "app_ubi"});
    EXPECT_EQ(format_flash_risk_report(report),
              "Firmware flash risk report\n"
              "Stock:     images/stock.kdimg\n"
              "Candidate: images/candidate.kdimg.gz\n"
              "Risk:      HIGH\n"
              "Safe flag: NO\n"
              "Allowed changed partitions: app, app_ubi\n"
              "Changed partitions: partition-1, exactly_eighteen18, name_longer_than_eighteen, app\n"
              "\n"
              "Critical findings:\n"
              "  - removed partition: partition-1\n"
              "  - added partition: app\n"
              "\n"
              "Warnings:\n"
              "  - changed non-standard partition: exactly_eighteen18\n"
              "  - changed non-standard partition: name_longer_than_eighteen\n"
              "\n"
              "Result:\n"
              "  Do not flash this candidate until the findings above are understood.\n"
              "\n" +
                  COMPARISON_REPORT);
}

TEST(FlashRiskReport, SafeWithoutFindingsCarriesTheSafeResult) {
    // The allowed names go in as app_ubi, app and come out sorted. With no findings, both finding
    // sections vanish together with their titles.
    const FirmwareRiskReport report =
        classify_flash_risk(compare_kdimg_infos(stock_image(), stock_image()), {"app_ubi", "app"});
    EXPECT_EQ(format_flash_risk_report(report),
              "Firmware flash risk report\n"
              "Stock:     images/stock.kdimg\n"
              "Candidate: images/stock.kdimg\n"
              "Risk:      LOW\n"
              "Safe flag: YES\n"
              "Allowed changed partitions: app, app_ubi\n"
              "Changed partitions: none\n"
              "\n"
              "Result:\n"
              "  Candidate only changes the allowed app partition set. This does not\n"
              "  guarantee a successful flash, but it avoids the highest-risk\n"
              "  bootloader/kernel/rootfs changes.\n"
              "\n" +
                  SELF_COMPARISON_REPORT);
}

TEST(FlashRiskReport, UnsafeWithoutFindingsAndAnEmptyAllowedList) {
    FirmwareRiskReport report = classify_flash_risk(compare_kdimg_infos(stock_image(), stock_image()), {});
    // An identical pair is rated low and safe, so two fields are overwritten to reach this text:
    // the result paragraph follows safe_to_flash and not the findings. An empty allowed list
    // leaves its line blank, while an empty changed list prints none.
    report.safe_to_flash = false;
    report.risk_level = "medium";
    EXPECT_EQ(format_flash_risk_report(report),
              "Firmware flash risk report\n"
              "Stock:     images/stock.kdimg\n"
              "Candidate: images/stock.kdimg\n"
              "Risk:      MEDIUM\n"
              "Safe flag: NO\n"
              "Allowed changed partitions: \n"
              "Changed partitions: none\n"
              "\n"
              "Result:\n"
              "  Do not flash this candidate until the findings above are understood.\n"
              "\n" +
                  SELF_COMPARISON_REPORT);
}

TEST(ReportValues, ByteSizesAndCheckWords) {
    // The unit is chosen before rounding: 1048575 is below 1 MB, so it is divided by 1024, and
    // 1023.999 rounds to 1024.00 KB. GB is the largest unit, which gives 2048.00 GB for 2^41.
    // Negative sizes fall below the first limit and stay in bytes.
    const struct {
        std::int64_t size;
        const char* text;
    } sizes[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {1048575, "1024.00 KB"},
        {1048576, "1.00 MB"},
        {1073741823, "1024.00 MB"},
        {1073741824, "1.00 GB"},
        {2199023255552, "2048.00 GB"},
        {-5, "-5 B"},
        {-2048, "-2048 B"},
    };
    for (const auto& c : sizes) EXPECT_EQ(_format_bytes(c.size), c.text) << c.size;
    // Here the sign is split off first, so -1536 scales like 1536. INT64_MIN is the edge case: its
    // magnitude 2^63 does not fit a signed 64-bit integer, and divided by 2^30 it is 2^33, or
    // 8589934592.
    const struct {
        std::int64_t size;
        const char* text;
    } signed_sizes[] = {
        {0, "+0 B"}, {100, "+100 B"}, {-1536, "-1.50 KB"}, {-1048576, "-1.00 MB"}, {INT64_MIN, "-8589934592.00 GB"},
    };
    for (const auto& c : signed_sizes) EXPECT_EQ(_format_signed_bytes(c.size), c.text) << c.size;
    EXPECT_EQ(_ok(true), "OK");
    EXPECT_EQ(_ok(false), "FAIL");
    // There are three outcomes where _ok has two: no value means the hashes were not computed.
    EXPECT_EQ(_hash_summary(std::nullopt), "SKIPPED");
    EXPECT_EQ(_hash_summary(true), "OK");
    EXPECT_EQ(_hash_summary(false), "FAIL");
}

}  // namespace
}  // namespace quillmont
