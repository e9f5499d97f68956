/*
 * Runs prepare_flash_package on small images built for each test and checks the resulting folder,
 * manifest, instructions and reports. FlashPackage holds the manual clock and the output path;
 * ExistingPackageFolder adds an image whose package lands in out/fw, to test what may be replaced
 * there. Refusals are checked by their message and by what the output folder holds afterwards. The
 * naming and image rules are also called directly, without files. Expected texts come from a
 * golden manifest or from the program's own formatters applied to the returned record.
 */
#include "firmware/flasher/flash_package.hpp"

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "firmware/flasher/flash_instructions.hpp"
#include "firmware/release/release_images.hpp"
#include "firmware/tools/firmware_reports.hpp"
#include "firmware/tools/flash_risk.hpp"
#include "firmware/tools/kdimg_test_images.hpp"
#include "kdimg_builder.hpp"
#include "support/scoped_env.hpp"

namespace quillmont {
namespace {

namespace fs = std::filesystem;
namespace kb = kdimg_builder;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;
using Snapshot = std::map<std::string, std::string>;

// The quarter second is there so that the manifest has to print a fraction: 13:07:09.250000.
const WallTime CREATED = std::chrono::sys_days{std::chrono::year{2026} / 3 / 5} + 13h + 7min + 9s + 250000us;

// Every entry under `folder`, hidden ones included: files with their bytes, folders and links
// marked as such.
Snapshot snapshot(const fs::path& folder) {
    // A map, so names come out in byte order whatever order the file system lists them in. Upper
    // case sorts before lower case, which the expected name lists rely on.
    Snapshot entries;
    // Throws when the folder does not exist, so a caller needs it to be there. Links to folders
    // are listed but not entered.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        // Must come before the folder test, because is_directory() follows links and would report
        // a link to a folder as a folder.
        if (entry.is_symlink())
            entries[name] = "<link>";
        else if (entry.is_directory())
            entries[name] = "<folder>";
        else
            entries[name] = kb::read_file(entry.path());
    }
    return entries;
}

Names file_names(const fs::path& folder) {
    Names names;
    for (const auto& [name, bytes] : snapshot(folder)) names.push_back(name);
    return names;
}

// The message of a FirmwarePrepError from `call`, empty when nothing or something else is thrown.
std::string refusal(const std::function<void()>& call) {
    try {
        call();
    } catch (const FirmwarePrepError& error) {
        return error.what();
    } catch (const std::exception& error) {
        // The prefix keeps a different exception type from passing as an expected message, and
        // shows its text when the comparison fails.
        return std::string("other error: ") + error.what();
    }
    return "";
}

// The base class supplies the folder dir_ and the helpers that write images into it. It is built
// before the members here, so out_ can be derived from dir_.
class FlashPackage : public test::KdimgFilesTest {
protected:
    FlashPackageOptions options() const {
        FlashPackageOptions o;
        o.approved_boot_sha256 = test::APPROVED_BOOT_SHA256;
        // The options share the fixture's clock object, so a later set_wall() also moves the time
        // for options made earlier.
        o.clock = clock_;
        return o;
    }
    PreparedFirmwareImage prepare(const fs::path& image, const FlashPackageOptions& o) const {
        return prepare_flash_package(image, out_, o);
    }
    // A two-partition Nano 3S image: the golden manifest's.
    static kb::ImageSpec small_image() {
        kb::ImageSpec spec;
        spec.board_info = "K230_NANO3";
        spec.chip_info = "K230";
        // The table order is app, then uboot_a, but the golden manifest lists uboot_a first with
        // index 1. That shows that the manifest has an order of its own and keeps the table index
        // beside each entry.
        spec.partitions = {kb::partition("app", 0x100000, "app!"), kb::partition("uboot_a", 0x0, "boot")};
        return spec;
    }
    fs::path gzip_image(const std::string& name, const kb::ImageSpec& spec) const {
        kb::GzipSpec gzip;
        // Splits the data over two gzip members and pads the end with zeros. A reader that stopped
        // after the first member would deliver a truncated image and fail the byte comparison.
        gzip.members = 2;
        gzip.zero_padding = 7;
        return write(name, kb::gzip(kb::build_image(spec), gzip));
    }

    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(CREATED);
    // Only the path is set here; the folder does not exist until a test or the preparation creates
    // it.
    fs::path out_ = dir_ / "out";
};

// The text goes through fmt, so literal braces are doubled and single ones are named fields. Keys
// are in alphabetical order. Both report entries are null, so this fits packages prepared without
// a stock image. The two content sizes of 4 belong to the contents "boot" and "app!".
constexpr const char* GOLDEN_MANIFEST = R"({{
  "board_info": "K230_NANO3",
  "chip_info": "K230",
  "created_at": "{created}",
  "image_info": "k230 image",
  "kdimg_name": "{kdimg_name}",
  "kdimg_sha256": "{kdimg_sha256}",
  "package_format": "vuzizo-orvix-flash-prep-v1",
  "package_type": "{package_type}",
  "partition_count": 2,
  "partitions": [
    {{
      "content_size": 4,
      "index": 1,
      "name": "uboot_a",
      "sha256": "{boot_sha}"
    }},
    {{
      "content_size": 4,
      "index": 0,
      "name": "app",
      "sha256": "{app_sha}"
    }}
  ],
  "release_verification": null,
  "risk_report": null,
  "source_name": "{source_name}",
  "source_sha256": "{source_sha256}"
}}
)";

std::string golden_manifest(const std::string& created, const std::string& kdimg_name, const std::string& kdimg_sha256,
                            const std::string& package_type, const std::string& source_name,
                            const std::string& source_sha256) {
    // The partition digests are computed from the contents that small_image() uses, so a change
    // there must be repeated here.
    return fmt::format(fmt::runtime(GOLDEN_MANIFEST), fmt::arg("created", created), fmt::arg("kdimg_name", kdimg_name),
                       fmt::arg("kdimg_sha256", kdimg_sha256), fmt::arg("package_type", package_type),
                       fmt::arg("boot_sha", kb::sha256_hex("boot")), fmt::arg("app_sha", kb::sha256_hex("app!")),
                       fmt::arg("source_name", source_name), fmt::arg("source_sha256", source_sha256));
}

TEST_F(FlashPackage, GzipInputIsExpandedIntoACompletePackage) {
    const std::string raw = kb::build_image(small_image());
    const fs::path source = gzip_image("Nano3S_Fw.kdimg.gz", small_image());
    const PreparedFirmwareImage prepared = prepare(source, options());

    const fs::path package = fs::weakly_canonical(out_) / "Nano3S_Fw";
    EXPECT_EQ(prepared.source_path, fs::weakly_canonical(source));
    EXPECT_EQ(prepared.output_dir, package);
    EXPECT_EQ(prepared.kdimg_path, package / "Nano3S_Fw.kdimg");
    EXPECT_EQ(prepared.manifest_path, package / "manifest.json");
    EXPECT_EQ(prepared.instructions_path, package / "FLASH_INSTRUCTIONS.txt");
    EXPECT_EQ(prepared.risk_report_path, std::nullopt);
    EXPECT_EQ(prepared.release_verification_path, std::nullopt);
    // The source digest covers the compressed file as it was handed in, the other one the expanded
    // image; for gzip input the two must differ.
    EXPECT_EQ(prepared.source_sha256, kb::sha256_hex(kb::read_file(source)));
    EXPECT_EQ(prepared.kdimg_sha256, kb::sha256_hex(raw));
    EXPECT_NE(prepared.source_sha256, prepared.kdimg_sha256);
    EXPECT_EQ(prepared.package_type, "custom");
    EXPECT_EQ(prepared.info, [&] {
        KdimgInfo info = inspect_kdimg(prepared.kdimg_path);
        // The returned record has to carry the path inside the finished package, since the
        // inspection report prints it.
        info.path = prepared.kdimg_path;
        return info;
    }());

    // Exactly the package's files, and nothing else beside it in the output folder.
    EXPECT_EQ(file_names(out_), (Names{"Nano3S_Fw", "Nano3S_Fw/FLASH_INSTRUCTIONS.txt", "Nano3S_Fw/KDIMG_REPORT.txt",
                                       "Nano3S_Fw/Nano3S_Fw.kdimg", "Nano3S_Fw/manifest.json"}));
    EXPECT_EQ(kb::read_file(prepared.kdimg_path), raw);
    EXPECT_EQ(kb::read_file(prepared.manifest_path),
              golden_manifest("2026-03-05T13:07:09.250000+00:00", "Nano3S_Fw.kdimg", prepared.kdimg_sha256,
                              "manual_k230_custom_flash", "Nano3S_Fw.kdimg.gz", prepared.source_sha256));
    // Built from the returned record, so this proves that the file matches the record; the wording
    // itself is covered by the golden tests of the instructions.
    EXPECT_EQ(kb::read_file(prepared.instructions_path),
              _build_instructions(prepared.kdimg_path, prepared.kdimg_sha256, prepared.info, "custom", false));
    const std::string report = kb::read_file(package / "KDIMG_REPORT.txt");
    EXPECT_EQ(report, format_kdimg_report(prepared.info));
    EXPECT_TRUE(report.starts_with("KDIMG inspection report\nFile: " + prepared.kdimg_path.string() + "\n")) << report;
}

TEST_F(FlashPackage, PlainInputIsCopiedByteForByteAsARestorePackage) {
    const fs::path source = write_image("fw.bin", small_image());
    const auto stamp = fs::last_write_time(source) - 48h;
    // Moves the file two days back, so that a copy with a fresh time stamp would be noticed below.
    fs::last_write_time(source, stamp);
    // Takes the fraction off, leaving 13:07:09 exactly; the manifest then prints no fraction at
    // all.
    clock_->set_wall(CREATED - 250000us);
    FlashPackageOptions o = options();
    // The restore type shows in three places: the "stock-restore-" folder prefix, the manifest's
    // package type and the title of the instructions.
    o.package_type = "stock_restore";
    const PreparedFirmwareImage prepared = prepare(source, o);

    EXPECT_EQ(prepared.output_dir.filename(), "stock-restore-fw");
    EXPECT_EQ(prepared.kdimg_path.filename(), "fw.kdimg");
    EXPECT_EQ(kb::read_file(prepared.kdimg_path), kb::read_file(source));
    // Nothing is expanded for plain input, so source and packaged image are the same bytes.
    EXPECT_EQ(prepared.source_sha256, prepared.kdimg_sha256);
    EXPECT_EQ(fs::last_write_time(prepared.kdimg_path), stamp);
    EXPECT_EQ(kb::read_file(prepared.manifest_path),
              golden_manifest("2026-03-05T13:07:09+00:00", "fw.kdimg", prepared.kdimg_sha256,
                              "manual_k230_stock_restore", "fw.bin", prepared.source_sha256));
    EXPECT_TRUE(kb::read_file(prepared.instructions_path).starts_with("Vuzizo stock firmware restore package\n"));
}

TEST_F(FlashPackage, LabelsAndPathsExpandTheHomeFolder) {
    // Points "~" at the test folder, so both tilde paths below resolve inside it.
    const test::ScopedEnv home("HOME", dir_.path().c_str());
    write_image("Nano3S_Fw.kdimg", small_image());
    FlashPackageOptions o = options();
    o.label = " my image (2) ";
    const PreparedFirmwareImage prepared = prepare_flash_package("~/Nano3S_Fw.kdimg", "~/out", o);
    // The outer blanks go first, then the inner blank and both brackets each become a dash, giving
    // "my-image--2-"; the dash at the end is trimmed.
    EXPECT_EQ(prepared.output_dir, fs::weakly_canonical(out_) / "my-image--2");
    EXPECT_EQ(prepared.source_path, fs::weakly_canonical(dir_ / "Nano3S_Fw.kdimg"));

    o.label = "";  // empty selects the default label
    // Needs no overwrite although out already holds a package, because the default label leads to
    // a different folder.
    EXPECT_EQ(prepare_flash_package("~/Nano3S_Fw.kdimg", "~/out", o).output_dir.filename(), "Nano3S_Fw");
}

TEST(FlashPackageNames, DefaultLabelRawNameAndSafeLabel) {
    struct NameCase {
        const char* file;
        const char* type;
        const char* label;
        const char* raw;
    };
    // One suffix is dropped, and ".kdimg" is added unless the rest already ends in it: fw.img.gz
    // loses ".gz" and becomes fw.img.kdimg. Case is ignored, both for suffixes and for an existing
    // "Stock-Restore-" prefix, which is not added twice. A leading or a trailing dot alone does
    // not count as a suffix.
    const NameCase names[] = {
        {"Nano3S_Fw.kdimg.gz", "custom", "Nano3S_Fw", "Nano3S_Fw.kdimg"},
        {"Nano3S_Fw.kdimg.gz", "stock_restore", "stock-restore-Nano3S_Fw", "Nano3S_Fw.kdimg"},
        {"Stock-Restore-A.kdimg", "stock_restore", "Stock-Restore-A", "Stock-Restore-A.kdimg"},
        {"Fw.KDIMG.GZ", "custom", "Fw", "Fw.KDIMG"},
        {"fw.img.gz", "custom", "fw.img", "fw.img.kdimg"},
        {"fw.bin", "custom", "fw", "fw.kdimg"},
        {"firmware", "custom", "firmware", "firmware.kdimg"},
        {".hidden", "custom", ".hidden", ".hidden.kdimg"},
        {"fw.", "custom", "fw.", "fw..kdimg"},
    };
    for (const NameCase& c : names) {
        EXPECT_EQ(_default_label(fs::path("/images") / c.file, c.type), c.label) << c.file << " " << c.type;
        EXPECT_EQ(_raw_kdimg_name(fs::path("/images") / c.file), c.raw) << c.file;
    }

    struct LabelCase {
        std::string in;
        std::string out;
    };
    // Letters outside ASCII stay, while blanks, slashes and similar signs become dashes. The limit
    // is 96 characters, not bytes: 95 letters and an "é" take 97 bytes and still fit. The cut
    // comes after the trimming, so 95 letters followed by "-yy" keep the dash in place 96.
    const LabelCase labels[] = {
        {" my image (2) ", "my-image--2"},
        {"\u3000Grüße/名前\u3000", "Grüße-名前"},
        {"..-_release_-..", "release"},
        {"a\\b:c", "a-b-c"},
        {std::string(120, 'x'), std::string(96, 'x')},
        {std::string(95, 'x') + "-yy", std::string(95, 'x') + "-"},
        {std::string(95, 'x') + "é", std::string(95, 'x') + "é"},
    };
    for (const LabelCase& c : labels) EXPECT_EQ(_safe_label(c.in), c.out) << c.in;
    // Each of these has nothing left once dashes, dots, underscores and blanks are trimmed, so
    // there is no folder name to use.
    for (const char* empty : {"***", "", " . - _ ", "///"})
        EXPECT_EQ(refusal([&] { _safe_label(empty); }), "package label cannot be empty") << empty;
}

TEST(FlashPackageNames, Nano3sRulesInOrder) {
    // Yields a new one-partition list per call, so the rows below that alter a partition do not
    // affect one another.
    const auto rows = [] { return std::vector{test::partition_record(0, "app", "x")}; };
    struct Case {
        KdimgInfo info;
        std::string message;
    };
    KdimgInfo header_crc = test::image_record("i", rows());
    // Sets the stored checksum apart from the computed one; either mismatch, header or table,
    // gives the same message.
    header_crc.header_crc32 = 1;
    KdimgInfo table_crc = test::image_record("i", rows());
    table_crc.partition_table_crc32 = 1;
    KdimgInfo bad_hash = test::image_record("i", rows());
    bad_hash.partitions[0].sha256_ok = false;
    KdimgInfo unhashed = test::image_record("i", rows());
    // No result at all counts as a failure, just like a wrong hash.
    unhashed.partitions[0].sha256_ok.reset();
    // An empty message means that the image is accepted. Chip and board match as part of a longer
    // text and without regard to case. With "k210" and "nano2" both are wrong and the chip is
    // reported, so it is checked first. An image without partitions is refused too, as nothing in
    // it was verified.
    const Case cases[] = {
        {test::image_record("i", rows(), "K230", "K230_NANO3"), ""},
        {test::image_record("i", rows(), "kendryte k230 rev2", "board nano3x"), ""},
        {test::image_record("i", rows(), "k210", "nano2"), "image chip is 'k210', expected K230"},
        {test::image_record("i", rows(), "it's", "nano3"), "image chip is \"it's\", expected K230"},
        {test::image_record("i", rows(), "k230", "nano2"), "image board is 'nano2', expected Nano 3S/K230_nano3"},
        {test::image_record("i", rows(), "k230", ""), "image board is '', expected Nano 3S/K230_nano3"},
        {header_crc, "image metadata CRC validation failed"},
        {table_crc, "image metadata CRC validation failed"},
        {bad_hash, "one or more image partition hashes failed validation"},
        {unhashed, "one or more image partition hashes failed validation"},
        {test::image_record("i", {}), "one or more image partition hashes failed validation"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal([&] { _validate_nano3s_image(c.info); }), c.message)
            << c.info.chip_info << " " << c.info.board_info;
}

// setup changes the options and puts the input in place; message is a function, so its text is
// built when the case is checked.
struct RefusalCase {
    const char* what;
    std::function<void(FlashPackageOptions&)> setup;
    std::function<std::string()> message;
};

TEST_F(FlashPackage, RefusalsInStepOrderLeaveNoPackageAndNoTemporaryFolder) {
    const fs::path good = write_image("fw.kdimg", test::release_candidate_image());
    const fs::path stock = write_image("stock.kdimg", test::stock_release_image());
    kb::ImageSpec bad_crc = test::stock_release_image();
    // A stored table checksum that the real table does not have. It is used as the stock image, to
    // show that a damaged reference stops the preparation as well.
    bad_crc.table_crc32 = 7;
    const fs::path broken_stock = write_image("broken-stock.kdimg", bad_crc);
    kb::ImageSpec k210 = test::release_candidate_image();
    k210.chip_info = "k210";
    kb::ImageSpec nano2 = test::release_candidate_image();
    nano2.board_info = "nano2";
    kb::ImageSpec bad_hash = test::release_candidate_image();
    // Gives one partition a stored digest that does not belong to its content, while the image
    // stays readable.
    bad_hash.partitions[1].digest = std::array<unsigned char, 32>{};
    kb::ImageSpec bad_magic = test::release_candidate_image();
    bad_magic.magic = 1;
    write_image("k210.kdimg", k210);
    write_image("nano2.kdimg", nano2);
    write_image("hash.kdimg", bad_hash);
    write_image("magic.kdimg", bad_magic);
    fs::create_directory(dir_ / "folder.kdimg");
    // Messages name resolved paths, so the expected ones must start from the resolved folder too.
    const fs::path resolved = fs::weakly_canonical(dir_.path());
    const fs::path image_slot = dir_ / "image";

    // Each case starts without a file at the image path.
    const auto use = [&](const char* name) {
        // name is captured by value because the parameter is gone by the time the returned lambda
        // runs.
        return [&, name](FlashPackageOptions&) { fs::copy_file(dir_ / name, image_slot); };
    };
    // Puts the good image in place before changing the options, so that the refusal comes from the
    // changed option and not from the input.
    const auto with = [&](std::function<void(FlashPackageOptions&)> change) {
        return [&, change](FlashPackageOptions& o) {
            fs::copy_file(good, image_slot);
            change(o);
        };
    };
    // The rows follow the order of the checks. The first has no input file and still gets the
    // message about the type, so the type is checked before the file. The folder row reaches its
    // target through a link, and the message names the target.
    const std::vector<RefusalCase> cases = {
        {"type", [&](FlashPackageOptions& o) { o.package_type = "Custom"; },
         [] { return std::string("unknown firmware package type: Custom"); }},
        {"missing", [](FlashPackageOptions&) {},
         [&] { return "firmware image not found: " + (resolved / "image").string(); }},
        {"folder", [&](FlashPackageOptions&) { fs::create_directory_symlink(dir_ / "folder.kdimg", image_slot); },
         [&] { return "firmware image is not a file: " + (resolved / "folder.kdimg").string(); }},
        {"magic", use("magic.kdimg"), [] { return std::string("bad KDIMG magic 0x00000001; expected 0x27cb8f93"); }},
        {"chip", use("k210.kdimg"), [] { return std::string("image chip is 'k210', expected K230"); }},
        {"board", use("nano2.kdimg"),
         [] { return std::string("image board is 'nano2', expected Nano 3S/K230_nano3"); }},
        {"hash", use("hash.kdimg"), [] { return std::string("one or more image partition hashes failed validation"); }},
        {"label", with([](FlashPackageOptions& o) { o.label = "***"; }),
         [] { return std::string("package label cannot be empty"); }},
        {"stock CRC", with([&](FlashPackageOptions& o) { o.stock_compare_path = broken_stock; }),
         [&] {
             // The "got" value is the checksum of the table as built: four entries of 256 bytes
             // each, starting at byte 512. The "expected" value is the 7 stored above.
             return "could not compare stock image risk: partition-table CRC32 mismatch: got 0x" +
                    fmt::format("{:08x}", kb::crc32(kb::build_image(bad_crc).substr(512, 4 * 256))) +
                    ", expected 0x00000007";
         }},
        {"risk", with([&](FlashPackageOptions& o) {
             o.stock_compare_path = stock;
             o.require_low_risk = true;
         }),
         [] { return std::string("firmware risk check failed; package not prepared for flashing"); }},
        {"gate without stock", with([](FlashPackageOptions& o) { o.approved_quillmont_release = true; }),
         [] { return std::string("approved Quillmont release verification requires --stock-compare"); }},
        {"gate failed", with([&](FlashPackageOptions& o) {
             o.stock_compare_path = stock;
             o.approved_quillmont_release = true;
             // The candidate carries the approved boot image in both slots, so replacing the
             // approved digest makes both slots fail. With the absent asset file that gives three
             // findings, joined by semicolons in one message.
             o.approved_boot_sha256 = std::string(64, '0');
             o.boot_asset_path = dir_ / "no-asset.bin";
         }),
         [&] {
             return "approved Quillmont release verification failed: uboot_a SHA-256 is not the approved Quillmont "
                    "boot "
                    "image: " +
                    test::APPROVED_BOOT_SHA256 +
                    "; uboot_b SHA-256 is not the approved Quillmont boot image: " + test::APPROVED_BOOT_SHA256 +
                    "; boot asset not found: " + (resolved / "no-asset.bin").string();
         }},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        FlashPackageOptions o = options();
        // Removes the last case's file or link, and for a link not its target. Without this the
        // next copy_file would throw, as it does not overwrite.
        fs::remove(image_slot);
        c.setup(o);
        EXPECT_EQ(refusal([&] { prepare(image_slot, o); }), c.message());
        // A refusal before the output folder is created and one after it both pass, as long as
        // nothing remains inside. The names are gathered only on failure, when the folder is known
        // to exist.
        EXPECT_TRUE(!fs::exists(out_) || fs::is_empty(out_)) << ::testing::PrintToString(file_names(out_));
    }
}

TEST_F(FlashPackage, AReaderErrorBecomesTheCauseOfTheRefusal) {
    kb::ImageSpec bad_magic = small_image();
    bad_magic.magic = 1;
    try {
        prepare(write_image("magic.kdimg", bad_magic), options());
        FAIL() << "no refusal";
    } catch (const FirmwarePrepError& error) {
        // Throws the nested exception again. Without one the call does nothing, and the missing
        // throw fails the test.
        EXPECT_THROW(std::rethrow_if_nested(error), KdimgFormatError);
    }
}

TEST_F(FlashPackage, RiskReportIsWrittenOnlyWithAStockImage) {
    const fs::path source = write_image("fw.kdimg", test::release_candidate_image());
    const fs::path stock = write_image("stock.kdimg", test::stock_release_image());

    FlashPackageOptions o = options();
    o.require_low_risk = true;  // no stock image: neither rated nor refused
    const PreparedFirmwareImage plain = prepare(source, o);
    EXPECT_EQ(plain.risk_report_path, std::nullopt);
    EXPECT_NE(kb::read_file(plain.manifest_path).find("\"risk_report\": null"), std::string::npos);

    o.require_low_risk = false;  // an unsafe rating is reported, not refused
    o.stock_compare_path = stock;
    // Needed because the first package already fills the same folder.
    o.overwrite = true;
    const PreparedFirmwareImage rated = prepare(source, o);
    // An ASSERT, because the lines below dereference the optional path.
    ASSERT_EQ(rated.risk_report_path, rated.output_dir / "FLASH_RISK_REPORT.txt");
    const FirmwareRiskReport report = analyze_flash_risk(stock, rated.source_path);
    EXPECT_FALSE(report.safe_to_flash);
    // Runs the analysis again on the same two images, so the file must hold exactly the report
    // that a separate run would give.
    EXPECT_EQ(kb::read_file(*rated.risk_report_path), format_flash_risk_report(report));
    EXPECT_NE(kb::read_file(rated.manifest_path).find("\"risk_report\": \"FLASH_RISK_REPORT.txt\""), std::string::npos);

    kb::ImageSpec app_only = test::stock_release_image();
    // A change to this one partition alone is rated safe, unlike the release candidate above.
    app_only.partitions[2].content = "new app";
    o.require_low_risk = true;  // a safe rating passes the requirement
    // The new file name gives the label app-only, so this package gets its own folder.
    const PreparedFirmwareImage safe = prepare(write_image("app-only.kdimg", app_only), o);
    EXPECT_TRUE(fs::exists(*safe.risk_report_path));
}

TEST_F(FlashPackage, PassingReleaseGateWritesItsReport) {
    const fs::path source = write_image("release.kdimg", test::release_candidate_image());
    FlashPackageOptions o = options();
    o.stock_compare_path = write_image("stock.kdimg", test::stock_release_image());
    o.approved_quillmont_release = true;
    // The asset holds the same bytes whose digest the options approve, which the gate needs in
    // order to pass.
    o.boot_asset_path = write("boot.bin", test::APPROVED_BOOT);
    const PreparedFirmwareImage prepared = prepare(source, o);

    ASSERT_EQ(prepared.release_verification_path, prepared.output_dir / "QUILLMONT_RELEASE_VERIFICATION.txt");
    EXPECT_EQ(kb::read_file(*prepared.release_verification_path),
              format_quillmont_release_verification(verify_quillmont_release(
                  *o.stock_compare_path, prepared.source_path,
                  {.boot_asset_path = o.boot_asset_path, .approved_boot_sha256 = test::APPROVED_BOOT_SHA256})));
    // The gate needs a stock image, so its report comes together with the risk report.
    EXPECT_EQ(file_names(prepared.output_dir),
              (Names{"FLASH_INSTRUCTIONS.txt", "FLASH_RISK_REPORT.txt", "KDIMG_REPORT.txt",
                     "QUILLMONT_RELEASE_VERIFICATION.txt", "manifest.json", "release.kdimg"}));
    const std::string manifest = kb::read_file(prepared.manifest_path);
    EXPECT_NE(manifest.find("\"release_verification\": \"QUILLMONT_RELEASE_VERIFICATION.txt\""), std::string::npos);
    EXPECT_NE(kb::read_file(prepared.instructions_path).find("confirm QUILLMONT_RELEASE_VERIFICATION.txt says PASS."),
              std::string::npos);
}

// ---- An existing package folder ---------------------------------------------------------

class ExistingPackageFolder : public FlashPackage {
protected:
    void SetUp() override {
        source_ = write_image("fw.kdimg", test::release_candidate_image());
        package_ = out_ / "fw";
    }
    FlashPackageOptions overwriting() const {
        FlashPackageOptions o = options();
        o.overwrite = true;
        return o;
    }
    // A package of ours at out/fw, prepared at an earlier time.
    void prepare_old_package() {
        // One day earlier, so that a replaced package can be told from the old one by its creation
        // time. It runs without overwrite, so out/fw must be absent or empty, and it packages
        // whatever source_ names at that moment.
        clock_->set_wall(CREATED - 24h);
        prepare(source_, options());
        clock_->set_wall(CREATED);
    }
    void expect_refused_and_untouched(const FlashPackageOptions& o, const std::string& message) {
        // Covers the whole output folder, not just the package, so a temporary folder left beside
        // it is noticed as well. out_ has to exist by now.
        const Snapshot before = snapshot(out_);
        EXPECT_EQ(refusal([&] { prepare(source_, o); }), message);
        EXPECT_EQ(snapshot(out_), before);
    }
    // Resolves the parent and then appends the name, so that a link at out/fw is named itself and
    // not its target.
    std::string path_of_package() const { return (fs::weakly_canonical(out_) / "fw").string(); }

    fs::path source_;
    fs::path package_;
};

TEST_F(ExistingPackageFolder, OurPackageIsReplacedOnlyWithOverwrite) {
    prepare_old_package();
    expect_refused_and_untouched(options(),
                                 "output directory is not empty, pass --overwrite to replace it: " + path_of_package());

    FlashPackageOptions o = overwriting();
    o.stock_compare_path = write_image("stock.kdimg", test::stock_release_image());
    const PreparedFirmwareImage prepared = prepare(source_, o);
    // The new creation time proves that the manifest was written again and not left over from the
    // day before.
    EXPECT_NE(kb::read_file(prepared.manifest_path).find("\"created_at\": \"2026-03-05T13:07:09.250000+00:00\""),
              std::string::npos);
    EXPECT_EQ(file_names(out_), (Names{"fw", "fw/FLASH_INSTRUCTIONS.txt", "fw/FLASH_RISK_REPORT.txt",
                                       "fw/KDIMG_REPORT.txt", "fw/fw.kdimg", "fw/manifest.json"}));

    // And a package with fewer files replaces one with more: the old report goes.
    prepare(source_, overwriting());
    // The risk report of the previous package is gone, so the folder is replaced as a whole; files
    // written over the old ones would have left it behind.
    EXPECT_EQ(file_names(out_),
              (Names{"fw", "fw/FLASH_INSTRUCTIONS.txt", "fw/KDIMG_REPORT.txt", "fw/fw.kdimg", "fw/manifest.json"}));
}

TEST_F(ExistingPackageFolder, AnEmptyFolderIsUsedWithoutOverwrite) {
    // An empty folder has nothing to lose, so it is no reason to ask for overwrite.
    fs::create_directories(package_);
    const PreparedFirmwareImage prepared = prepare(source_, options());
    EXPECT_EQ(file_names(out_),
              (Names{"fw", "fw/FLASH_INSTRUCTIONS.txt", "fw/KDIMG_REPORT.txt", "fw/fw.kdimg", "fw/manifest.json"}));
    EXPECT_EQ(prepared.output_dir, fs::weakly_canonical(package_));
}

TEST_F(ExistingPackageFolder, ForeignFoldersAreRefusedAndLeftByteForByte) {
    const std::string not_ours = "output directory is not a flash package, refusing to replace it: ";
    struct Case {
        const char* what;
        std::function<void(const fs::path& package)> make;
        bool from_our_package;
        std::string message;
    };
    // What makes a folder replaceable is its full content: a readable manifest of the right format
    // with a plain file name for the image, and beside it nothing but regular files that a package
    // can have. Each row breaks one of these points, or puts something other than a real folder at
    // the path.
    const std::vector<Case> cases = {
        {"a folder of notes",
         [](const fs::path& p) {
             fs::create_directories(p);
             kb::write_file(p / "notes.txt", "mine");
         },
         false, not_ours},
        {"our package with an extra file", [](const fs::path& p) { kb::write_file(p / "notes.txt", "mine"); }, true,
         not_ours},
        {"our package with a subfolder", [](const fs::path& p) { fs::create_directory(p / "KDIMG_REPORT.txt.d"); },
         true, not_ours},
        {"our package with a linked report",
         [](const fs::path& p) {
             fs::remove(p / "KDIMG_REPORT.txt");
             // The name is right, but a link is not a regular file. The snapshot marks it as a
             // link without reading the target.
             fs::create_symlink("/etc/hostname", p / "KDIMG_REPORT.txt");
         },
         true, not_ours},
        {"a manifest with another format",
         [](const fs::path& p) {
             kb::write_file(p / "manifest.json", R"({"package_format": "something-else", "kdimg_name": "fw.kdimg"})");
         },
         true, not_ours},
        {"a manifest naming a path",
         [](const fs::path& p) {
             kb::write_file(p / "manifest.json",
                            R"({"package_format": "vuzizo-orvix-flash-prep-v1", "kdimg_name": "../fw.kdimg"})");
         },
         true, not_ours},
        {"a manifest that is no object", [](const fs::path& p) { kb::write_file(p / "manifest.json", "[1, 2]"); }, true,
         not_ours},
        {"a manifest that is no JSON", [](const fs::path& p) { kb::write_file(p / "manifest.json", "{"); }, true,
         not_ours},
        {"no manifest", [](const fs::path& p) { fs::remove(p / "manifest.json"); }, true, not_ours},
        {"a link to our package",
         [&](const fs::path& p) {
             // The real package moves aside and a link takes its place, so the snapshot covers
             // both: neither the link nor what it leads to may change.
             fs::rename(p, out_ / "real");
             fs::create_directory_symlink(out_ / "real", p);
         },
         true, "output path exists and is not a directory: "},
        {"a file",
         [](const fs::path& p) {
             // out_ was removed before the case, so the parent folder has to be made first.
             fs::create_directories(p.parent_path());
             kb::write_file(p, "file");
         },
         false, "output path exists and is not a directory: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out_);
        if (c.from_our_package) prepare_old_package();
        c.make(package_);
        // Overwrite is set in each case, which shows that the option does not lift these refusals.
        expect_refused_and_untouched(overwriting(), c.message + path_of_package());
    }
}

TEST_F(ExistingPackageFolder, AnInputInsideThePackageIsRefusedBeforeAnythingIsWritten) {
    prepare_old_package();
    const fs::path inside = package_ / "fw.kdimg";
    const std::string prefix = "firmware input lies inside the package folder: ";
    const std::string packaged = path_of_package() + "/fw.kdimg";

    // The default label of this file is fw again, so the package to be replaced is the folder that
    // holds the input.
    source_ = inside;
    expect_refused_and_untouched(overwriting(), prefix + packaged);

    source_ = write_image("fw2.kdimg", test::release_candidate_image());
    FlashPackageOptions o = overwriting();
    // The source now lies outside, but the label still aims at out/fw; this leaves the stock image
    // as the one input inside the folder.
    o.label = "fw";
    o.stock_compare_path = inside;
    expect_refused_and_untouched(o, prefix + packaged);

    o.stock_compare_path = write_image("stock.kdimg", test::stock_release_image());
    o.approved_quillmont_release = true;
    // Any file of the package will do as the boot asset: its place is refused before its content
    // matters. The stock image is moved outside first, or it would be reported instead.
    o.boot_asset_path = package_ / "KDIMG_REPORT.txt";
    expect_refused_and_untouched(o, prefix + path_of_package() + "/KDIMG_REPORT.txt");
}

TEST_F(ExistingPackageFolder, ARefusalAfterTheRawImageWasBuiltLeavesTheOldPackageIntact) {
    kb::ImageSpec bad_crc = test::stock_release_image();
    // Damages the header checksum, where the test of the refusal order damages the one of the
    // table.
    bad_crc.header_crc32 = 3;
    const fs::path broken_stock = write_image("broken-stock.kdimg", bad_crc);
    const fs::path stock = write_image("stock.kdimg", test::stock_release_image());
    // These refusals depend on comparing the image with the stock image. The exact messages are
    // checked elsewhere, so here it is enough that there is one.
    const std::vector<std::pair<const char*, std::function<void(FlashPackageOptions&)>>> refusals = {
        {"stock image fails its CRC", [&](FlashPackageOptions& o) { o.stock_compare_path = broken_stock; }},
        {"risk refusal",
         [&](FlashPackageOptions& o) {
             o.stock_compare_path = stock;
             o.require_low_risk = true;
         }},
        {"failed release gate",
         [&](FlashPackageOptions& o) {
             o.stock_compare_path = stock;
             o.approved_quillmont_release = true;
             o.approved_boot_sha256 = std::string(64, 'f');
         }},
    };
    for (const auto& [what, change] : refusals) {
        SCOPED_TRACE(what);
        fs::remove_all(out_);
        FlashPackageOptions o = overwriting();
        change(o);
        // Without an old package: no package folder and no temporary one.
        EXPECT_NE(refusal([&] { prepare(source_, o); }), "");
        // file_names() throws if out_ is missing, so this also expects the output folder itself to
        // have been created and to be empty.
        EXPECT_EQ(file_names(out_), Names{});

        prepare_old_package();
        const Snapshot before = snapshot(out_);
        // Overwrite is allowed and the old package is a valid one, so nothing but the refusal
        // itself protects it. It must survive with its old creation time.
        EXPECT_NE(refusal([&] { prepare(source_, o); }), "");
        EXPECT_EQ(snapshot(out_), before);
    }
}

TEST_F(ExistingPackageFolder, RecognisesItsOwnPackages) {
    // A path that does not exist is answered with false, not with an exception.
    EXPECT_FALSE(_is_flash_package_folder(package_));
    prepare_old_package();
    EXPECT_TRUE(_is_flash_package_folder(package_));
    fs::remove(package_ / "KDIMG_REPORT.txt");  // a package with fewer files is still ours
    EXPECT_TRUE(_is_flash_package_folder(package_));
}

}  // namespace
}  // namespace quillmont
