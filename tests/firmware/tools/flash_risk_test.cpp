/*
 * Rates candidate firmware images against a stock image and checks level, safe flag, changed
 * names, critical findings and warnings. Most tests stay in memory: Candidate describes how an
 * image departs from stock_rows, and rate turns both into records, compares them and classifies
 * the result. The file-based test sends written images through analyze_flash_risk instead, where
 * the hashing option decides which digests count.
 */
#include "firmware/tools/flash_risk.hpp"

#include <filesystem>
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
using test::partition_record;
using Names = std::vector<std::string>;

// A stock image of every boot/platform partition plus app, app_ubi and a vendor partition.
std::vector<KdimgPartition> stock_rows() {
    // Positions matter below: the tests take linux at 7, app at 10 and vendor last, so a name
    // added to or removed from BRICK_RISK_PARTITIONS moves the rows they edit.
    std::vector<KdimgPartition> rows;
    std::int64_t index = 0;
    for (const auto name : BRICK_RISK_PARTITIONS) rows.push_back(partition_record(index++, std::string(name), "stock"));
    for (const char* name : {"app", "app_ubi", "vendor"}) rows.push_back(partition_record(index++, name, "stock"));
    return rows;
}

struct Candidate {
    std::vector<KdimgPartition> rows = stock_rows();
    std::string chip = "k230";
    std::string board = "nano3s";

    // Gives the first row of that exact name new content, and with it a new size and digest, while
    // keeping its index; spelled also renames it. An unknown name fails the test but lets it run
    // on. The returned reference allows chaining on a temporary, so it has to be used within the
    // same expression, as the calls to rate do.
    Candidate& change(const std::string& name, const std::string& spelled = "") {
        for (KdimgPartition& p : rows) {
            if (p.name != name) continue;
            p = partition_record(p.index, spelled.empty() ? name : spelled, "new content");
            return *this;
        }
        ADD_FAILURE() << "no partition " << name;
        return *this;
    }
};

// The default arguments and an unedited Candidate compare two equal images. The stock board is
// fixed at nano3s, so a board mismatch has to come from the candidate.
FirmwareRiskReport rate(const Candidate& candidate, const Names& allowed = {"app", "app_ubi"},
                        const std::vector<KdimgPartition>& stock = stock_rows(),
                        const std::string& stock_chip = "k230") {
    return classify_flash_risk(compare_kdimg_infos(image_record("stock", stock, stock_chip, "nano3s"),
                                                   image_record("candidate", candidate.rows, candidate.chip,
                                                                candidate.board)),
                               allowed);
}

// One row of the decision table; the report is already computed when the row is built. allowed is
// the expected list after normalisation and comes last, so that rows using the default set can
// leave it out.
struct RiskCase {
    const char* what;
    FirmwareRiskReport report;
    std::string level;
    Names changed;
    Names critical;
    Names warnings;
    Names allowed = {"app", "app_ubi"};
};

TEST(FlashRisk, EveryRuleAndTheDecisionTable) {
    const std::vector<KdimgPartition> stock_with_upper = [] {
        auto rows = stock_rows();
        rows[10].name = "APP";  // spelled in capitals in both images
        return rows;
    }();
    Candidate upper;
    upper.rows = stock_with_upper;
    // Must follow the assignment above, since the lookup is by exact spelling and the default rows
    // hold app.
    upper.change("APP");
    Candidate added;
    added.rows.push_back(partition_record(20, "app2", "x"));
    Candidate removed;
    removed.rows.pop_back();
    Candidate app_added;
    // Takes app out of the candidate, so the expected finding is a removal, which the allowed list
    // does not excuse.
    app_added.rows.erase(app_added.rows.begin() + 10);
    Candidate no_chip;
    no_chip.chip = "";
    Candidate everything;
    // Three faults at once show the order of the findings: chip, board, then partitions.
    everything.chip = "k230d";
    everything.board = "";
    everything.change("uboot_a");

    // Expected names follow the stock row order and not the order of the change calls: app,
    // vendor, rootfs come back as rootfs, app, vendor. In the last row app and App fold into one
    // name, while " app" keeps its blank, stays separate and sorts first.
    const std::vector<RiskCase> cases = {
        {"identical", rate(Candidate{}), "low", {}, {}, {}},
        {"allowed app partitions",
         rate(Candidate{}.change("app").change("app_ubi")),
         "low",
         {"app", "app_ubi"},
         {},
         {}},
        {"capital APP counts as app", rate(upper, {"app", "app_ubi"}, stock_with_upper), "low", {"APP"}, {}, {}},
        {"app_ubi with only app allowed",
         rate(Candidate{}.change("app_ubi"), {"app"}),
         "medium",
         {"app_ubi"},
         {},
         {"changed non-standard partition: app_ubi"},
         {"app"}},
        {"vendor partition",
         rate(Candidate{}.change("vendor")),
         "medium",
         {"vendor"},
         {},
         {"changed non-standard partition: vendor"}},
        {"boot partition even when allowed",
         rate(Candidate{}.change("uboot_a"), {"uboot_a", "app"}),
         "high",
         {"uboot_a"},
         {"changed boot/platform partition: uboot_a"},
         {},
         {"app", "uboot_a"}},
        {"LINUX in capitals",
         rate(Candidate{}.change("linux", "LINUX"), {"app"},
              [] {
                  auto rows = stock_rows();
                  rows[7].name = "LINUX";
                  return rows;
              }()),
         "high",
         {"LINUX"},
         {"changed boot/platform partition: LINUX"},
         {},
         {"app"}},
        {"added partition", rate(added), "high", {"app2"}, {"added partition: app2"}, {}},
        {"removed partition", rate(removed), "high", {"vendor"}, {"removed partition: vendor"}, {}},
        {"app present only in the stock image", rate(app_added), "high", {"app"}, {"removed partition: app"}, {}},
        {"chip text missing on the candidate",
         rate(no_chip),
         "high",
         {},
         {"chip mismatch: stock=k230 candidate=--"},
         {}},
        {"two empty chip texts", rate(no_chip, {"app", "app_ubi"}, stock_rows(), ""), "low", {}, {}, {}},
        {"chip, board and boot in that order",
         rate(everything),
         "high",
         {"uboot_a"},
         {"chip mismatch: stock=k230 candidate=k230d", "board mismatch: stock=nano3s candidate=--",
          "changed boot/platform partition: uboot_a"},
         {}},
        {"empty allowed set",
         rate(Candidate{}.change("app").change("vendor").change("rootfs"), {}),
         "high",
         {"rootfs", "app", "vendor"},
         {"changed boot/platform partition: rootfs"},
         {"changed non-standard partition: app", "changed non-standard partition: vendor"},
         {}},
        {"allowed names folded and unique",
         rate(Candidate{}, {"app", "App", "APP_UBI", " app"}),
         "low",
         {},
         {},
         {},
         {" app", "app", "app_ubi"}},
    };
    for (const RiskCase& c : cases) {
        EXPECT_EQ(c.report.risk_level, c.level) << c.what;
        // Medium counts as unsafe too; low is the one level that permits flashing.
        EXPECT_EQ(c.report.safe_to_flash, c.level == "low") << c.what;
        EXPECT_EQ(c.report.changed_partitions, c.changed) << c.what;
        EXPECT_EQ(c.report.critical_findings, c.critical) << c.what;
        EXPECT_EQ(c.report.warnings, c.warnings) << c.what;
        EXPECT_EQ(c.report.allowed_changed_partitions, c.allowed) << c.what;
        // Stock has to be the left side; swapped, added and removed would trade places.
        EXPECT_EQ(c.report.comparison.left.path, "stock") << c.what;
    }
}

TEST(FlashRisk, AKeyHeldTwiceIsCriticalAfterTheIdentityFindingsAndBeforeThePartitionOnes) {
    // The candidate's first uboot_a is changed, its second equals stock: the comparison keeps
    // the second and calls it unchanged, so only the duplicate finding stops the flash.
    Candidate candidate;
    candidate.board = "other";
    // Inserted ahead of the original uboot_a, so the unaltered copy is the later one.
    candidate.rows.insert(candidate.rows.begin() + 2, partition_record(30, "uboot_a", "changed first copy"));
    candidate.change("vendor");
    std::vector<KdimgPartition> stock = stock_rows();
    // This time the repeated name is on the stock side. app is allowed, so whichever copy is
    // compared adds no warning, yet the duplicate itself stays critical.
    stock.push_back(partition_record(40, "app", "second app"));
    stock.back().nand_offset = 0;
    const FirmwareRiskReport report = rate(candidate, {"app", "app_ubi"}, stock);
    EXPECT_EQ(report.comparison.partitions.at(2).status, "unchanged");
    const Names critical = {"board mismatch: stock=nano3s candidate=other", "duplicate partition: uboot_a",
                            "duplicate partition: app"};
    EXPECT_EQ(report.critical_findings, critical);
    EXPECT_EQ(report.warnings, Names{"changed non-standard partition: vendor"});
    EXPECT_EQ(report.risk_level, "high");
    EXPECT_FALSE(report.safe_to_flash);
}

TEST(FlashRisk, DefaultsAllowTheAppPartitions) {
    EXPECT_EQ(FlashRiskOptions{}.allowed_changes, (Names{"app", "app_ubi"}));
    EXPECT_TRUE(FlashRiskOptions{}.verify_hashes);
}

// Adds nothing to the fixture; it gives the file-based test a suite name of its own.
class FlashRiskFiles : public test::KdimgFilesTest {};

TEST_F(FlashRiskFiles, AnalysisReadsStockFirstAndPassesItsOptions) {
    kb::ImageSpec stock = test::three_partition_image();
    kb::ImageSpec candidate = stock;
    // The digest is taken before the content changes. In the other order it would match the new
    // bytes, and the stored digests of the two images would differ.
    candidate.partitions[2].digest = kb::sha256(candidate.partitions[2].content);
    candidate.partitions[2].content[5] = 'Z';  // app differs under an unchanged stored digest
    // Same length as the stock text, so the sizes stay equal and it takes the computed digest to
    // reveal the change.
    candidate.partitions[1].content = "boot loadeR";
    candidate.partitions[1].digest = kb::sha256("boot loader");  // so does uboot_a
    const fs::path stock_path = write_image("stock.kdimg", stock);
    const fs::path candidate_path = write("candidate.kdimg.gz", kb::gzip(kb::build_image(candidate)));

    const FirmwareRiskReport hashed = analyze_flash_risk(stock_path, candidate_path);
    EXPECT_EQ(hashed.comparison.left.path, stock_path);
    EXPECT_EQ(hashed.changed_partitions, (Names{"uboot_a", "app"}));
    EXPECT_EQ(hashed.risk_level, "high");

    FlashRiskOptions options;
    // Without hashing the stored digests are compared, and those were left equal, so the same two
    // files now rate as unchanged.
    options.verify_hashes = false;
    const FirmwareRiskReport stored = analyze_flash_risk(stock_path, candidate_path, options);
    EXPECT_TRUE(stored.changed_partitions.empty());
    EXPECT_TRUE(stored.safe_to_flash);

    options.verify_hashes = true;
    options.allowed_changes = {"APP"};
    // Back to the stock uboot_a, leaving app as the one difference; APP in the options has to fold
    // to app for this to rate low.
    candidate.partitions[1] = stock.partitions[1];
    const FirmwareRiskReport app_only =
        analyze_flash_risk(stock_path, write_image("app-only.kdimg", candidate), options);
    EXPECT_EQ(app_only.risk_level, "low");
    EXPECT_EQ(app_only.allowed_changed_partitions, Names{"app"});
    EXPECT_THROW(analyze_flash_risk(dir_ / "missing.kdimg", candidate_path), fs::filesystem_error);
}

}  // namespace
}  // namespace quillmont
