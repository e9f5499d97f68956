/*
 * Checks how paths typed by a user are turned into real ones. expand_user() replaces only a
 * leading tilde that stands alone or before a slash, and resolve_user_path() also follows links
 * and makes the result absolute. Both depend on HOME, which each test sets for its own scope.
 */
#include "common/user_path.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/test_paths.hpp"

namespace quillmont {
namespace {

namespace fs = std::filesystem;

TEST(UserPath, LeadingTildeBecomesTheHomeFolder) {
    const test::ScopedEnv home("HOME", "/home/quill");
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"~", "/home/quill"},
        {"~/", "/home/quill"},
        {"~/images/fw.kdimg", "/home/quill/images/fw.kdimg"},
        {"~//images", "/home/quill/images"},
        {"~other/fw.kdimg", "~other/fw.kdimg"},  // another user's folder is not looked up
        {"images/~", "images/~"},
        {"/~/x", "/~/x"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(expand_user(c.in), fs::path(c.out)) << c.in;
}

TEST(UserPath, WithoutAHomeFolderTheTildeStays) {
    // Neither value names a folder; using the empty one would turn the path into /fw.kdimg.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        const test::ScopedEnv home("HOME", value);
        EXPECT_EQ(expand_user("~/fw.kdimg"), fs::path("~/fw.kdimg"));
    }
}

TEST(UserPath, ResolvedPathsAreAbsoluteWithLinksResolved) {
    const test::TempDir dir;
    // The temporary folder may itself lie behind a link, so the expected path is resolved first.
    const fs::path real = fs::canonical(dir.path()) / "real";
    fs::create_directory(real);
    fs::create_directory_symlink(real, dir / "link");
    const test::ScopedEnv home("HOME", (dir / "link").c_str());
    // "missing" does not exist, yet the .. after it cancels it out.
    EXPECT_EQ(resolve_user_path("~/missing/../fw.kdimg"), real / "fw.kdimg");
    EXPECT_EQ(resolve_user_path(dir / "link" / "a" / "b"), real / "a" / "b");
    EXPECT_TRUE(resolve_user_path("relative.kdimg").is_absolute());
}

}  // namespace
}  // namespace quillmont
