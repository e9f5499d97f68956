#include "platform/file_system.hpp"

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/process_info.hpp"
#include "support/killed_writer.hpp"
#include "support/test_paths.hpp"

namespace quillmont::platform {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

// A child that runs until it is killed: a writer still at work.
class RunningProcess {
public:
    RunningProcess() : pid_(::fork()) {
        if (pid_ == 0) {
            for (;;) ::pause();
        }
    }
    ~RunningProcess() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;
    std::uint64_t id() const { return static_cast<std::uint64_t>(pid_); }

private:
    pid_t pid_;
};

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(TemporaryPath, NamesTheFileAndTheWriterInTheSameFolder) {
    const fs::path target = fs::path("/some/folder") / "config.json";
    const fs::path first = temporary_path(target);
    const std::string head = ".config.json." + std::to_string(current_process_id()) + "-";
    EXPECT_EQ(first.parent_path(), target.parent_path());
    EXPECT_TRUE(first.filename().string().starts_with(head)) << first;
    EXPECT_TRUE(first.filename().string().ends_with(".tmp")) << first;
    EXPECT_NE(temporary_path(target), first);
    EXPECT_EQ(temporary_path("learning").parent_path(), fs::path("."));
}

TEST(OrphanedTemporaries, OnlyThoseOfDeadWritersOfThatFileGo) {
    TempDir dir;
    const fs::path target = dir / "config.json";
    const RunningProcess running;
    const std::string dead = std::to_string(test::dead_process_id());
    const std::string live = std::to_string(running.id());
    const std::string self = std::to_string(current_process_id());
    const std::string own = temporary_path(target).filename().string();
    std::string earlier_self = own;  // the same process id with another tag
    earlier_self[earlier_self.size() - 5] = earlier_self[earlier_self.size() - 5] == '1' ? '2' : '1';
    const std::vector<std::string> kept = {
        ".config.json." + live + "-3-abc.tmp",   // a writer still at work
        own,                                     // this process
        ".learning.json." + dead + "-0-abc.tmp", // another file's
        ".config.json.x1-0-abc.tmp",             // not a process id
        ".config.json." + dead + ".tmp",         // not our pattern
        ".config.json." + dead + "-0-abc.bak",
        "config.json",
    };
    const std::vector<std::string> removed = {
        ".config.json." + dead + "-7-ff00.tmp",
        ".config.json." + dead + "-0.tmp",  // the key writer's older pattern
        earlier_self,
        ".config.json." + self + "-4.tmp",  // this id without a tag: an older build's
    };
    for (const auto& name : kept) write_text(dir / name, "x");
    for (const auto& name : removed) write_text(dir / name, "x");
    fs::create_directory(dir / (".config.json." + dead + "-9-folder.tmp"));  // only files are removed

    remove_orphaned_temporaries(target);
    std::vector<std::string> expected = kept;
    expected.push_back(".config.json." + dead + "-9-folder.tmp");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);

    remove_orphaned_temporaries(dir / "missing-folder" / "config.json");  // no folder: nothing to do
}

TEST(RenameNoReplace, MovesOnlyToAFreeName) {
    TempDir dir;
    write_text(dir / "bad.json", "bad");
    write_text(dir / "taken.json", "backup");
    std::error_code ec;
    EXPECT_FALSE(rename_no_replace(dir / "bad.json", dir / "taken.json", ec));
    EXPECT_EQ(ec, std::errc::file_exists);
    EXPECT_EQ(read_text(dir / "taken.json"), "backup");
    EXPECT_EQ(read_text(dir / "bad.json"), "bad");

    EXPECT_TRUE(rename_no_replace(dir / "bad.json", dir / "free.json", ec));
    EXPECT_FALSE(ec);
    EXPECT_EQ(read_text(dir / "free.json"), "bad");
    EXPECT_FALSE(fs::exists(dir / "bad.json"));

    EXPECT_FALSE(rename_no_replace(dir / "bad.json", dir / "other.json", ec));
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

TEST(FileDescriptor, WritesEveryByteAndClosesOnce) {
    TempDir dir;
    const fs::path file = dir / "out";
    const std::string bytes(1 << 20, 'q');
    {
        FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd.is_open());
        write_all(fd, bytes);
        EXPECT_EQ(fd.close(), 0);
        EXPECT_FALSE(fd.is_open());
        EXPECT_EQ(fd.close(), 0);  // a second close does nothing
    }
    EXPECT_EQ(read_text(file), bytes);
    const FileDescriptor read_only(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_THROW(write_all(read_only, "x"), std::system_error);
}

}  // namespace
}  // namespace quillmont::platform
