#include "desktop/shell/dialogs.hpp"
#include "support/recording_dialogs.hpp"

#include <gtest/gtest.h>

namespace quillmont::desktop {
namespace {

TEST(Dialogs, FilterTextListsEachTypeAndStarDotStarMeansEveryFile) {
    // Entries are joined with ";;" and the double space between patterns shrinks to one. "*.*" has
    // to become "*", as it would miss files without a dot in their name.
    EXPECT_EQ(file_dialog_filter({{"KDIMG images", "*.kdimg  *.kdimg.gz"}, {"All files", "*.*"}}),
              "KDIMG images (*.kdimg *.kdimg.gz);;All files (*)");
    EXPECT_EQ(file_dialog_filter({}), "");
}

TEST(Dialogs, RecordingDialogsAnswerFromTheirQueuesThenCancel) {
    RecordingDialogs dialogs;
    dialogs.file_answers.push_back("/images/a.kdimg");
    dialogs.yes_no_answers.push_back(true);
    EXPECT_EQ(dialogs.open_file("Select image", "/images", {{"All files", "*.*"}}), "/images/a.kdimg");
    // The queue is used up, so this counts as cancelled and gives an empty path.
    EXPECT_EQ(dialogs.open_file("Select image", "/images", {}), "");
    EXPECT_EQ(dialogs.choose_folder("Package folder", "/out"), "");
    EXPECT_TRUE(dialogs.ask_yes_no("Apply pools", "Apply?"));
    EXPECT_FALSE(dialogs.ask_yes_no("Apply pools", "Apply?"));
    EXPECT_TRUE(dialogs.open_url("https://vuzizo.example.com/"));
    // Cancelled calls are recorded as well, so the indexes below follow the order of all six
    // calls.
    ASSERT_EQ(dialogs.calls.size(), 6u);
    EXPECT_EQ(dialogs.calls[0].kind, "open_file");
    EXPECT_EQ(dialogs.calls[0].detail, "/images");
    EXPECT_EQ(dialogs.calls[0].filters, (std::vector<FileFilter>{{"All files", "*.*"}}));
    EXPECT_EQ(dialogs.calls[2].kind, "choose_folder");
    EXPECT_EQ(dialogs.calls[3].detail, "Apply?");
    EXPECT_EQ(dialogs.calls[5].detail, "https://vuzizo.example.com/");
}

}  // namespace
}  // namespace quillmont::desktop
