/*
 * Runs the release verification on small KDIMG files built on disk, a stock image and a candidate,
 * and checks what it returns. The shared fixture writes both images, remembers their paths and
 * calls the verifier with a known approved boot digest. Tests start from a passing candidate,
 * alter parts of it and compare the findings as an exact, ordered list, so a change of wording,
 * order or repetition in the verifier shows up here. Some also compare the formatted report as
 * text. Policy violations are expected as findings with passed set to false, while an unreadable
 * or malformed image is expected to throw.
 */
#include "firmware/release/quillmont_release_verification.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "firmware/release/release_images.hpp"
#include "firmware/tools/kdimg_test_images.hpp"
#include "kdimg_builder.hpp"
#include "support/scoped_env.hpp"

namespace quillmont {
namespace {

namespace fs = std::filesystem;
namespace kb = kdimg_builder;
using test::APPROVED_BOOT;
using test::APPROVED_BOOT_SHA256;
using Lines = std::vector<std::string>;

// Closing block of a PASS report, compared character for character. A FAIL report ends with a
// "Findings:" list instead.
const std::string PASSING_CHECKS =
    "Checks:\n"
    "- KDIMG metadata, partition table, and partition hashes are valid.\n"
    "- Stock and candidate board/chip metadata match.\n"
    "- No partition was added, removed, reordered, or relocated.\n"
    "- Only uboot_a, uboot_b, and app_ubi changed.\n"
    "- Both U-Boot slots contain the approved, previously boot-tested image.\n"
    "- All remaining platform partitions are byte-for-byte stock.\n";

class ReleaseVerification : public test::KdimgFilesTest {
protected:
    // Writes a fresh stock image beside the given candidate and runs the verifier on the pair.
    // Without a boot asset the option stays empty and no asset comparison takes place. The two
    // file names are fixed, so a second call in the same test reuses them and the stored paths
    // stay the same.
    QuillmontReleaseVerification verify(const kb::ImageSpec& candidate,
                                        std::optional<fs::path> boot_asset = std::nullopt) {
        stock_path_ = write_image("stock.kdimg", test::stock_release_image());
        candidate_path_ = write_image("candidate.kdimg", candidate);
        return verify_quillmont_release(stock_path_, candidate_path_,
                                        {.boot_asset_path = std::move(boot_asset),
                                         .approved_boot_sha256 = APPROVED_BOOT_SHA256});
    }
    // Needs an earlier verify() call, because the Stock and Candidate lines come from the paths
    // stored there. The list of actual changes is fixed to the three approved partitions, so this
    // text fits only runs that changed exactly those. The approved list is in alphabetical order,
    // the actual one in stock partition order.
    std::string header(const char* result) const {
        return std::string("Quillmont OS release verification\nResult: ") + result +
               "\nStock: " + stock_path_.string() + "\nCandidate: " + candidate_path_.string() +
               "\nApproved changed partitions: app_ubi, uboot_a, uboot_b\n"
               "Actual changed partitions: uboot_a, uboot_b, app_ubi\n"
               "Approved boot SHA-256: " +
               APPROVED_BOOT_SHA256 + "\n";
    }

    fs::path stock_path_;
    fs::path candidate_path_;
};

TEST_F(ReleaseVerification, ApprovedCandidatePassesWithAndWithoutBootAsset) {
    const QuillmontReleaseVerification plain = verify(test::release_candidate_image());
    EXPECT_TRUE(plain.passed);
    EXPECT_EQ(plain.findings, Lines{});
    EXPECT_EQ(plain.changed_partitions, (Lines{"uboot_a", "uboot_b", "app_ubi"}));
    EXPECT_EQ(plain.stock_path, stock_path_);
    EXPECT_EQ(plain.candidate_path, candidate_path_);
    EXPECT_EQ(plain.boot_asset_sha256, std::nullopt);
    EXPECT_EQ(format_quillmont_release_verification(plain), header("PASS") + PASSING_CHECKS);

    const QuillmontReleaseVerification with_asset =
        verify(test::release_candidate_image(), write("boot.bin", APPROVED_BOOT));
    EXPECT_TRUE(with_asset.passed);
    // Comparing the optional with a plain string also fails when the optional is empty, so this
    // proves the asset was hashed.
    EXPECT_EQ(with_asset.boot_asset_sha256, APPROVED_BOOT_SHA256);
    EXPECT_EQ(format_quillmont_release_verification(with_asset),
              header("PASS") + "Boot asset SHA-256: " + APPROVED_BOOT_SHA256 + "\n" + PASSING_CHECKS);
}

// Breaks many rules at once to show that the verifier carries on after a finding, and to pin the
// order of the checks: image digests, header fields, partition list, layout per partition, boot
// slots, then the boot asset.
TEST_F(ReleaseVerification, OneRunReportsEveryFindingInCheckOrder) {
    kb::ImageSpec candidate = test::release_candidate_image();
    candidate.version = 1;
    candidate.flag = 7;
    candidate.chip_info = "k230 'b'";
    candidate.board_info = "nano3";
    // The references point into the partitions vector. They are used only before the push_back and
    // erase below, since either call can invalidate them.
    kb::PartitionSpec& uboot_a = candidate.partitions[0];
    // This is the content the stock slot holds, so uboot_a drops out of the changed partitions yet
    // still fails the approved digest check.
    uboot_a.content = "stock boot";
    kb::PartitionSpec& app = candidate.partitions[2];
    // 0x2100 is 8448 bytes, just above the 8192 byte capacity of app_ubi.
    app.content = std::string(0x2100, 'x');
    kb::PartitionSpec& rootfs = candidate.partitions[3];
    rootfs.nand_offset = 0x380000;
    rootfs.erase_size = 0x40000;
    rootfs.max_size = 0x3000;
    rootfs.flag = 1;
    kb::PartitionSpec extra = kb::partition("extra", 0x400000, "extra");
    // A digest that does not fit the content "extra" triggers the first expected finding, the
    // failed partition SHA-256 validation.
    extra.digest = std::array<unsigned char, 32>{};
    candidate.partitions.push_back(extra);
    // Removing row 1 moves the later rows up, which explains the index findings: app_ubi goes from
    // 2 to 1 and rootfs from 3 to 2.
    candidate.partitions.erase(candidate.partitions.begin() + 1);  // no uboot_b

    const QuillmontReleaseVerification result = verify(candidate, write("boot.bin", "other boot"));
    EXPECT_FALSE(result.passed);
    // Stock partitions come first in stock order, including the missing uboot_b, followed by the
    // one found only in the candidate. rootfs counts as changed although only its metadata was
    // edited.
    EXPECT_EQ(result.changed_partitions, (Lines{"uboot_b", "app_ubi", "rootfs", "extra"}));
    // The chip_info value contains single quotes, so its message switches to double quotes. The
    // names in the unexpected-change message are sorted, unlike changed_partitions. The app_ubi
    // capacity message is expected twice, once among the layout findings and again after the slot
    // digests.
    const Lines expected = {
        "candidate partition SHA-256 validation failed",
        "version mismatch: stock=2, candidate=1",
        "flag mismatch: stock=0, candidate=7",
        "chip_info mismatch: stock='k230', candidate=\"k230 'b'\"",
        "board_info mismatch: stock='nano3s', candidate='nano3'",
        "partition names or ordering differ from the stock image",
        "unexpected changed partitions: expected=['app_ubi', 'uboot_a', 'uboot_b'], "
        "actual=['app_ubi', 'extra', 'rootfs', 'uboot_b']",
        "app_ubi index changed: stock=2, candidate=1",
        "app_ubi exceeds its partition capacity: 8448 > 8192",
        "rootfs index changed: stock=3, candidate=2",
        "rootfs nand_offset changed: stock=3145728, candidate=3670016",
        "rootfs erase_size changed: stock=131072, candidate=262144",
        "rootfs max_size changed: stock=8192, candidate=12288",
        "rootfs flag changed: stock=0, candidate=1",
        "uboot_a SHA-256 is not the approved Quillmont boot image: " + kb::sha256_hex("stock boot"),
        "uboot_b SHA-256 is not the approved Quillmont boot image: --",
        "app_ubi exceeds its partition capacity: 8448 > 8192",
        "boot asset SHA-256 is not approved: " + kb::sha256_hex("other boot"),
        "uboot_a does not match the supplied Quillmont boot asset",
    };
    EXPECT_EQ(result.findings, expected);

    // Spelled out here because header() lists the changes of a passing candidate.
    std::string report = "Quillmont OS release verification\nResult: FAIL\nStock: " + stock_path_.string() +
                         "\nCandidate: " + candidate_path_.string() +
                         "\nApproved changed partitions: app_ubi, uboot_a, uboot_b\n"
                         "Actual changed partitions: uboot_b, app_ubi, rootfs, extra\n"
                         "Approved boot SHA-256: " +
                         APPROVED_BOOT_SHA256 + "\nBoot asset SHA-256: " + kb::sha256_hex("other boot") +
                         "\nFindings:\n";
    for (const std::string& finding : expected) report += "- " + finding + "\n";
    EXPECT_EQ(format_quillmont_release_verification(result), report);
}

// An unmodified image must fail too: the approved changes are required, not merely allowed. The
// empty set prints as [] in the finding and as "none" in the report.
TEST_F(ReleaseVerification, CandidateIdenticalToStockChangesNothingAndHoldsNoApprovedSlot) {
    const QuillmontReleaseVerification result = verify(test::stock_release_image());
    EXPECT_EQ(result.changed_partitions, Lines{});
    EXPECT_EQ(result.findings,
              (Lines{"unexpected changed partitions: expected=['app_ubi', 'uboot_a', 'uboot_b'], actual=[]",
                     "uboot_a SHA-256 is not the approved Quillmont boot image: " + kb::sha256_hex("stock boot"),
                     "uboot_b SHA-256 is not the approved Quillmont boot image: " + kb::sha256_hex("stock boot")}));
    EXPECT_NE(format_quillmont_release_verification(result).find("\nActual changed partitions: none\n"),
              std::string::npos);
}

// Row index and NAND order are judged separately. Swapping rows 2 and 3 gives two index findings,
// but no finding about names or ordering and no unexpected change for rootfs.
TEST_F(ReleaseVerification, AnUnchangedPartitionWhoseRowMovedIsALayoutFinding) {
    kb::ImageSpec candidate = test::release_candidate_image();
    std::swap(candidate.partitions[2], candidate.partitions[3]);  // rows swapped, NAND order kept
    const QuillmontReleaseVerification result = verify(candidate);
    EXPECT_EQ(result.findings,
              (Lines{"app_ubi index changed: stock=2, candidate=3", "rootfs index changed: stock=3, candidate=2"}));
}

struct AssetCase {
    const char* what;
    std::string slot_content;          // of both U-Boot slots
    std::optional<std::string> asset;  // the file's content; absent: no file at the path
    bool asset_is_folder = false;
    Lines findings;  // with "<asset>" for the asset's digest and "<slot>" for the slots'
};

TEST_F(ReleaseVerification, BootAssetIsHeldAgainstTheApprovedDigestAndBothSlots) {
    const std::string other = kb::sha256_hex("other boot");
    // Only the start of the message; the loop appends the resolved path, which is not known until
    // the test folder exists.
    const std::string not_found = "boot asset not found: ";
    // The approved digest and the slot comparison are independent checks. An unapproved asset
    // equal to both slots yields digest findings but no mismatch, while an approved asset against
    // other slots yields both kinds. An asset that cannot be found gives one finding and skips the
    // slot comparison.
    const std::vector<AssetCase> cases = {
        {"approved asset, approved slots", APPROVED_BOOT, APPROVED_BOOT, false, {}},
        {"unapproved asset, approved slots",
         APPROVED_BOOT,
         "other boot",
         false,
         {"boot asset SHA-256 is not approved: " + other, "uboot_a does not match the supplied Quillmont boot asset",
          "uboot_b does not match the supplied Quillmont boot asset"}},
        {"approved asset, other slots",
         "other boot",
         APPROVED_BOOT,
         false,
         {"uboot_a SHA-256 is not the approved Quillmont boot image: " + other,
          "uboot_b SHA-256 is not the approved Quillmont boot image: " + other,
          "uboot_a does not match the supplied Quillmont boot asset",
          "uboot_b does not match the supplied Quillmont boot asset"}},
        {"unapproved asset matching the slots",
         "other boot",
         "other boot",
         false,
         {"uboot_a SHA-256 is not the approved Quillmont boot image: " + other,
          "uboot_b SHA-256 is not the approved Quillmont boot image: " + other,
          "boot asset SHA-256 is not approved: " + other}},
        {"missing asset", APPROVED_BOOT, std::nullopt, false, {not_found}},
        {"asset path is a folder", APPROVED_BOOT, std::nullopt, true, {not_found}},
    };
    for (const AssetCase& c : cases) {
        SCOPED_TRACE(c.what);
        kb::ImageSpec candidate = test::release_candidate_image();
        candidate.partitions[0].content = c.slot_content;
        candidate.partitions[1].content = c.slot_content;
        const fs::path asset = dir_ / "asset.bin";
        // Clears the file left by the previous case; otherwise "missing asset" would find the one
        // written just before it.
        fs::remove_all(asset);
        if (c.asset) kb::write_file(asset, *c.asset);
        if (c.asset_is_folder) fs::create_directory(asset);
        Lines expected = c.findings;
        // weakly_canonical also accepts a path whose last part does not exist, as in the missing
        // asset case.
        if (!expected.empty() && expected[0] == not_found) expected[0] += fs::weakly_canonical(asset).string();

        const QuillmontReleaseVerification result = verify(candidate, asset);
        EXPECT_EQ(result.findings, expected);
        EXPECT_EQ(result.passed, expected.empty());
        // A digest is reported, and printed in the report, only when there was a file to hash,
        // even if that digest is not approved.
        EXPECT_EQ(result.boot_asset_sha256, c.asset ? std::optional(kb::sha256_hex(*c.asset)) : std::nullopt);
        EXPECT_EQ(format_quillmont_release_verification(result).find("Boot asset SHA-256: ") != std::string::npos,
                  c.asset.has_value());
    }
}

TEST_F(ReleaseVerification, BootAssetPathExpandsTheHomeFolder) {
    // HOME must point at the test folder before verify() runs, because the path is passed with a
    // literal "~" and the verifier expands it.
    const test::ScopedEnv home("HOME", dir_.path().c_str());
    write("boot.bin", APPROVED_BOOT);
    const QuillmontReleaseVerification result = verify(test::release_candidate_image(), fs::path("~/boot.bin"));
    EXPECT_TRUE(result.passed) << ::testing::PrintToString(result.findings);
    EXPECT_EQ(result.boot_asset_sha256, APPROVED_BOOT_SHA256);
}

TEST_F(ReleaseVerification, BuiltInDigestIsLowerCaseHexAndHeldAgainstTheSlots) {
    // A SHA-256 digest has 32 bytes, hence 64 hex digits.
    ASSERT_EQ(QUILLMONT_BOOT_SHA256.size(), 64u);
    EXPECT_EQ(QUILLMONT_BOOT_SHA256.find_first_not_of("0123456789abcdef"), std::string_view::npos);
    // Called without options, so the built-in digest applies instead of the one the fixture
    // passes.
    const QuillmontReleaseVerification result =
        verify_quillmont_release(write_image("stock.kdimg", test::stock_release_image()),
                                 write_image("candidate.kdimg", test::release_candidate_image()));
    EXPECT_EQ(result.approved_boot_sha256, QUILLMONT_BOOT_SHA256);
    // The slots hold the test boot image, so findings are due only while the built-in digest
    // differs from that image's digest.
    if (QUILLMONT_BOOT_SHA256 != APPROVED_BOOT_SHA256) {
        EXPECT_EQ(result.findings,
                  (Lines{"uboot_a SHA-256 is not the approved Quillmont boot image: " + APPROVED_BOOT_SHA256,
                         "uboot_b SHA-256 is not the approved Quillmont boot image: " + APPROVED_BOOT_SHA256}));
    }
}

TEST_F(ReleaseVerification, ImageFaultsAreErrorsNotFindings) {
    kb::ImageSpec broken = test::release_candidate_image();
    broken.header_crc32 = 1;
    EXPECT_THROW(verify(broken), KdimgFormatError);
    // candidate.kdimg is still the malformed file from the call above, so the missing stock image
    // has to be noticed before the candidate is parsed.
    EXPECT_THROW(verify_quillmont_release(dir_ / "missing.kdimg", dir_ / "candidate.kdimg"), fs::filesystem_error);
}

}  // namespace
}  // namespace quillmont
