/*
 * Checks the texts and path decisions behind the firmware page: whether a path field holds a
 * choice, whether something is at that path, which folder a chooser opens in, and how the
 * inspection, risk, package and download reports are worded. The path lookups run against real
 * files in a temporary folder, while the reports are made from records built in memory. Expected
 * texts are spelled out with their blank lines, so a change of wording or spacing shows up here.
 */
#include "desktop/firmware/firmware_page_texts.hpp"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "firmware/flasher/flash_package.hpp"
#include "firmware/tools/firmware_reports.hpp"
#include "firmware/tools/flash_risk.hpp"
#include "firmware/tools/kdimg_test_images.hpp"
#include "support/test_paths.hpp"

namespace quillmont::desktop {
namespace {

// The text of a field, the placeholder that belongs to it, and the expected path, where nullopt
// means that nothing was chosen.
struct PathCase {
    const char* text;
    std::string_view placeholder;
    std::optional<std::string> expected;
};

TEST(FirmwarePageTexts, APathIsTheTrimmedTextAndItsPlaceholderIsNone) {
    // Trimming comes before the comparison with the placeholder, so a padded placeholder still
    // counts as no choice. The comparison minds upper and lower case, and spaces inside a path
    // such as "a b.kdimg" stay. Trimming also has to cover spaces outside ASCII, here U+00A0,
    // U+3000 and U+2003.
    const std::vector<PathCase> cases{
        {"", NO_IMAGE_SELECTED, std::nullopt},
        {" \t\n", NO_IMAGE_SELECTED, std::nullopt},
        {"No image selected", NO_IMAGE_SELECTED, std::nullopt},
        {"  No image selected\t", NO_IMAGE_SELECTED, std::nullopt},
        {"No stock image selected", NO_STOCK_IMAGE_SELECTED, std::nullopt},
        // Only a variable's own placeholder means nothing chosen.
        {"No stock image selected", NO_IMAGE_SELECTED, "No stock image selected"},
        {"no image selected", NO_IMAGE_SELECTED, "no image selected"},
        {"  /images/a b.kdimg  ", NO_IMAGE_SELECTED, "/images/a b.kdimg"},
        {"\u00a0\u3000/images/x.kdimg.gz\u2003", NO_STOCK_IMAGE_SELECTED, "/images/x.kdimg.gz"},
    };
    for (const PathCase& c : cases) EXPECT_EQ(chosen_image_path(c.text, c.placeholder), c.expected) << c.text;
}

TEST(FirmwarePageTexts, AnythingAtAPathExistsAFolderIncluded) {
    test::TempDir dir;
    test::write_text(dir / "image.kdimg", "x");
    std::filesystem::create_directories(dir / "folder");
    EXPECT_TRUE(something_exists_at((dir / "image.kdimg").string()));
    EXPECT_TRUE(something_exists_at((dir / "folder").string()));
    EXPECT_FALSE(something_exists_at((dir / "missing.kdimg").string()));
    // Below a file nothing can exist; the failed look counts as nothing.
    EXPECT_FALSE(something_exists_at((dir / "image.kdimg" / "inner").string()));
    // Compared as UTF-8 because string() uses the platform's narrow encoding, which need not be
    // able to hold these letters.
    EXPECT_TRUE(utf8_path("/tmp/\u00e9t\u00e9.kdimg").u8string() == u8"/tmp/\u00e9t\u00e9.kdimg");
}

TEST(FirmwarePageTexts, ThePackageFolderChooserOpensInAFolderThatExists) {
    namespace fs = std::filesystem;
    test::TempDir dir;
    fs::create_directories(dir / "images");
    test::write_text(dir / "images" / "custom.kdimg", "x");
    test::write_text(dir / "plain-file", "a file where a folder is named");
    // The fallback exists, yet it is no case's expected answer. A suggestion that gave up on the
    // image's path too early would therefore show as a mismatch.
    const fs::path fallback = dir / "program";
    fs::create_directories(fallback);
    struct Case {
        const char* what;
        fs::path image;
        fs::path expected;
    };
    // The suggestion is the nearest folder above the image that exists; the image itself may be
    // gone. For gone/deeper/custom.kdimg neither deeper nor gone is there, so the search ends at
    // the temporary folder. A plain file in the place of a folder is passed over in the same way,
    // and a relative name is looked up from the current folder.
    const std::vector<Case> cases{
        {"the image's own folder", dir / "images" / "custom.kdimg", dir / "images"},
        {"an image gone from its folder", dir / "images" / "gone.kdimg", dir / "images"},
        {"a folder gone with its image", dir / "gone" / "deeper" / "custom.kdimg", dir.path()},
        {"a file where a folder is named", dir / "plain-file" / "custom.kdimg", dir.path()},
        {"dots in the path", dir / "images" / ".." / "gone" / "custom.kdimg", dir.path()},
        {"a relative path", "custom.kdimg", fs::current_path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string suggested = package_folder_suggestion(c.image.string(), fallback);
        // Both sides are normalised so that the folder is compared and not its spelling.
        EXPECT_EQ(fs::path(suggested).lexically_normal(), c.expected.lexically_normal());
        // Normalising works on the text alone, so this asks the file system whether the
        // suggestion, exactly as returned, is a folder.
        EXPECT_TRUE(fs::is_directory(fs::path(suggested)));
    }
}

TEST(FirmwarePageTexts, InspectionStatusSaysVerifiedOnlyWhenEveryPartitionHashMatched) {
    KdimgInfo info = test::image_record("/images/a.kdimg", {test::partition_record(0, "app", "app!"),
                                                            test::partition_record(1, "rootfs", "root")});
    // Set by hand because the status shows this number as it stands, in bytes and without
    // separators.
    info.file_size = 4194304;
    EXPECT_EQ(inspection_status(info), "Verified: 2 partitions, 4194304 B");
    // One mismatch is enough for the warning, even though the first partition still matches.
    info.partitions[1].sha256_ok = false;
    EXPECT_EQ(inspection_status(info), "Hash warning: 2 partitions, 4194304 B");
    info.partitions[1].sha256_ok = std::nullopt;  // not hashed
    EXPECT_EQ(inspection_status(info), "Hash warning: 2 partitions, 4194304 B");
    // The count is the header's, not the number of rows read.
    info.partitions.clear();
    info.partition_count = 7;
    info.file_size = 0;
    // With the rows cleared there is no hash left to compare, and an empty list must not pass as
    // "every hash matched".
    EXPECT_EQ(inspection_status(info), "Hash warning: 7 partitions, 0 B");
}

TEST(FirmwarePageTexts, RiskStatusAndChangedPartitions) {
    FirmwareRiskReport report;
    report.risk_level = "low";
    report.safe_to_flash = true;
    // The level is stored in lower case and shown in upper case.
    EXPECT_EQ(risk_status(report), "LOW risk: app partition only");
    EXPECT_EQ(changed_partitions_text(report), "none");
    report.safe_to_flash = false;
    report.risk_level = "medium";
    report.changed_partitions = {"config"};
    EXPECT_EQ(risk_status(report), "MEDIUM risk");
    EXPECT_EQ(changed_partitions_text(report), "config");
    report.risk_level = "high";
    // Names keep their order and their capitals, and are joined by commas without spaces. An empty
    // list reads "none", as checked above.
    report.changed_partitions = {"app", "Rootfs", "uboot_a"};
    EXPECT_EQ(risk_status(report), "HIGH risk");
    EXPECT_EQ(changed_partitions_text(report), "app,Rootfs,uboot_a");
}

TEST(FirmwarePageTexts, PackageReportListsThePackageLineByLine) {
    PreparedFirmwareImage prepared;
    prepared.output_dir = "/out/custom-1";
    prepared.kdimg_path = "/out/custom-1/custom-1.kdimg";
    prepared.instructions_path = "/out/custom-1/FLASH_INSTRUCTIONS.txt";
    prepared.kdimg_sha256 = std::string(64, 'a');
    prepared.package_type = "custom";
    prepared.info = test::image_record("/out/custom-1/custom-1.kdimg", {test::partition_record(0, "app", "app!")});
    // Taken from the formatter itself, so this test pins what stands around the image report and
    // where it goes, but not its wording.
    const std::string image_report = format_kdimg_report(prepared.info);
    EXPECT_EQ(package_report(prepared),
              "Flash package ready:\n/out/custom-1\n\nKDIMG:\n/out/custom-1/custom-1.kdimg\n\n"
              "SHA-256:\n" +
                  std::string(64, 'a') +
                  "\n\n"
                  "Instructions:\n/out/custom-1/FLASH_INSTRUCTIONS.txt\n\n" +
                  image_report);

    // The risk report is optional. When its path is set, a section appears between the hash and
    // the instructions; when it is unset, as above, neither the heading nor a blank gap is left
    // behind.
    prepared.risk_report_path = "/out/custom-1/FLASH_RISK_REPORT.txt";
    EXPECT_EQ(package_report(prepared),
              "Flash package ready:\n/out/custom-1\n\nKDIMG:\n/out/custom-1/custom-1.kdimg\n\n"
              "SHA-256:\n" +
                  std::string(64, 'a') +
                  "\n\n"
                  "Risk report:\n/out/custom-1/FLASH_RISK_REPORT.txt\n\n"
                  "Instructions:\n/out/custom-1/FLASH_INSTRUCTIONS.txt\n\n" +
                  image_report);

    prepared.package_type = "stock_restore";
    prepared.risk_report_path.reset();
    // 29 characters are the 28 of "Stock restore package ready:" and the line break, so only the
    // title line is compared. The layout of the rest was checked above.
    EXPECT_EQ(package_report(prepared).substr(0, 29), "Stock restore package ready:\n");
    EXPECT_EQ(package_title("stock_restore"), "Stock restore package ready");
    EXPECT_EQ(package_title("custom"), "Flash package ready");
}

TEST(FirmwarePageTexts, OfficialFirmwareReportSaysWhetherTheBrowserOpened) {
    // Shared by both outcomes: the flag changes only the first line. The first address argument
    // comes right after that line and the second one closes the text.
    const std::string rest =
        "https://d.example/fw\n\nUse the Vuzizo Nano 3S stock KDIMG/KDIMG.GZ for full recovery. For source-build "
        "reference, Vuzizo also publishes:\nhttps://s.example/src";
    EXPECT_EQ(official_firmware_report("https://d.example/fw", "https://s.example/src", true),
              "Official Vuzizo firmware/download page opened in your browser:\n" + rest);
    // Refused, it claims nothing opened and gives the address to open by hand.
    EXPECT_EQ(official_firmware_report("https://d.example/fw", "https://s.example/src", false),
              "The browser could not be opened. Open the official Vuzizo firmware/download page by hand:\n" + rest);
}
}  // namespace
}  // namespace quillmont::desktop
