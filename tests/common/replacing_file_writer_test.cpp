/*
 * Checks that a file is replaced as a whole or not at all. A writer collects its pieces in a
 * temporary file beside the target, and only commit() puts them in the target's place; a writer
 * destroyed before that leaves the old content. Counting the folder's entries shows that no
 * temporary file stays behind.
 */
#include "common/replacing_file_writer.hpp"

#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "support/test_paths.hpp"

namespace quillmont {
namespace {

namespace fs = std::filesystem;

// Links that lead nowhere are not counted, because exists() follows them.
std::size_t entries(const fs::path& folder) {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(folder)) n += entry.exists() ? 1 : 0;
    return n;
}

TEST(ReplacingFileWriter, CommitReplacesTheTargetWithThePiecesWritten) {
    test::TempDir dir;
    test::write_text(dir / "out.bin", "earlier");
    {
        ReplacingFileWriter writer(dir / "out.bin");
        writer.write("new ");
        writer.write("");
        writer.write("content");
        // Being in the same folder keeps both files on one file system, where a rename can replace
        // the target in one step.
        EXPECT_EQ(writer.temporary_path().parent_path(), dir.path());
        EXPECT_EQ(test::read_text(dir / "out.bin"), "earlier");  // untouched until commit
        writer.commit();
    }
    EXPECT_EQ(test::read_text(dir / "out.bin"), "new content");
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(ReplacingFileWriter, AWriterGivenUpLeavesTheEarlierFileAndNoTemporaryFile) {
    test::TempDir dir;
    test::write_text(dir / "out.bin", "earlier");
    try {
        ReplacingFileWriter writer(dir / "out.bin");
        writer.write("half of it");
        // Unwinding destroys the writer before the handler runs, so the checks below see the
        // folder after its cleanup.
        throw std::runtime_error("copy failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(test::read_text(dir / "out.bin"), "earlier");
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(ReplacingFileWriter, TwoWritersForOneTargetUseTheirOwnTemporaryFiles) {
    test::TempDir dir;
    ReplacingFileWriter first(dir / "out.bin");
    ReplacingFileWriter second(dir / "out.bin");
    EXPECT_NE(first.temporary_path(), second.temporary_path());
    first.write("first");
    second.write("second");
    first.commit();
    // The later commit wins, whatever the order of creation.
    second.commit();
    EXPECT_EQ(test::read_text(dir / "out.bin"), "second");
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(ReplacingFileWriter, AMissingFolderOrAFolderAtTheTargetFails) {
    test::TempDir dir;
    EXPECT_THROW(ReplacingFileWriter(dir / "missing" / "out.bin"), fs::filesystem_error);
    // The inner folder makes "taken" non-empty, so a rename cannot replace it. The failure comes
    // at commit, not at construction.
    fs::create_directories(dir / "taken" / "inner");
    ReplacingFileWriter writer(dir / "taken");
    writer.write("x");
    EXPECT_THROW(writer.commit(), fs::filesystem_error);
}

}  // namespace
}  // namespace quillmont
