#include "platform/file_system.hpp"

#include <chrono>
#include <future>

#include <algorithm>
#include <csignal>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/append_file.hpp"
#include "platform/process_info.hpp"
#include "support/counting_file_system.hpp"
#include "support/killed_writer.hpp"
#include "support/special_files.hpp"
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
        ".config.json." + live + "-3-abc.tmp",    // a writer still at work
        own,                                      // this process
        ".learning.json." + dead + "-0-abc.tmp",  // another file's
        ".config.json.x1-0-abc.tmp",              // not a process id
        ".config.json." + dead + ".tmp",          // not our pattern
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

TEST(OrphanedTemporaries, FolderPassTakesThoseOfDeadWritersOfEveryFile) {
    TempDir dir;
    const RunningProcess running;
    const std::string dead = std::to_string(test::dead_process_id());
    const std::string live = std::to_string(running.id());
    const std::string own = temporary_path(dir / "config.json").filename().string();
    const std::vector<std::string> kept = {
        ".config.json." + live + "-3-abc.tmp",  // a writer still at work
        own,                                    // this process
        ".config.json.x1-0-abc.tmp",            // not a process id
        ".config.json." + dead + ".tmp",        // not our pattern
        "." + dead + "-0-abc.tmp",              // no file name
        "config." + dead + "-0-abc.tmp",        // no leading dot
        ".config.json." + dead + "-0-abc.bak",
        "config.json",
    };
    const std::vector<std::string> removed = {
        ".config.json." + dead + "-7-ff00.tmp",
        ".learning-m001.json." + dead + "-0-abc.tmp",  // every file's, not only one
        ".secret-store.key." + dead + "-0.tmp",        // the key writer's older pattern
        ".a.b." + dead + "-2-7f.tmp",
    };
    for (const auto& name : kept) write_text(dir / name, "x");
    for (const auto& name : removed) write_text(dir / name, "x");
    fs::create_directory(dir / (".config.json." + dead + "-9-folder.tmp"));  // only files are removed

    remove_orphaned_temporaries_in(dir.path());
    std::vector<std::string> expected = kept;
    expected.push_back(".config.json." + dead + "-9-folder.tmp");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);

    remove_orphaned_temporaries_in(dir / "missing-folder");  // no folder: nothing to do
}

TEST(OrphanedTemporaries, OnePassPerProcessAndFolder) {
    TempDir first;
    TempDir second;
    const test::CountingFileSystem counting;
    for (int i = 0; i < 3; ++i) remove_orphaned_temporaries_once(first.path(), counting);
    remove_orphaned_temporaries_once(first.path() / "", counting);     // the same folder spelt
    remove_orphaned_temporaries_once(first / "sub" / "..", counting);  // two other ways
    EXPECT_EQ(counting.passes(first.path()), 1);
    remove_orphaned_temporaries_once(second.path(), counting);
    remove_orphaned_temporaries_once(second.path(), counting);
    EXPECT_EQ(counting.passes(second.path()), 1);

    // A leftover that appears later waits for the next process, which clears it at its first
    // write into the folder.
    const std::string leftover = ".config.json." + std::to_string(test::dead_process_id()) + "-0-abc.tmp";
    write_text(first / leftover, "x");
    remove_orphaned_temporaries_once(first.path(), *real_file_system());
    EXPECT_TRUE(fs::exists(first / leftover));
    EXPECT_TRUE(test::run_in_new_process([&] {
        const test::CountingFileSystem in_child;
        remove_orphaned_temporaries_once(first.path(), in_child);
        remove_orphaned_temporaries_once(first.path(), in_child);
        if (in_child.passes(first.path()) != 1) throw std::runtime_error("not one pass in the new process");
    }));
    EXPECT_FALSE(fs::exists(first / leftover));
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

TEST(ReadRegularFile, ReadsRegularFilesAndLinksToThemUpToTheLimit) {
    TempDir dir;
    write_text(dir / "plain", "12345");
    fs::create_symlink(dir / "plain", dir / "link");
    EXPECT_EQ(read_regular_file(dir / "plain", 5), "12345");  // the limit itself is taken
    EXPECT_EQ(read_regular_file(dir / "link", 5), "12345");
    EXPECT_EQ(read_regular_file(dir / "missing", 5), std::nullopt);
    fs::create_symlink(dir / "missing", dir / "dangling");
    EXPECT_EQ(read_regular_file(dir / "dangling", 5), std::nullopt);
    try {
        (void)read_regular_file(dir / "plain", 4);
        ADD_FAILURE() << "a file one byte over the limit was read";
    } catch (const RefusedFileError& refused) {
        EXPECT_EQ(refused.reason(), "larger than 4 bytes");
        EXPECT_EQ(refused.path(), dir / "plain");
    }
    // A folder in the way of the path is a read error, not a refusal.
    EXPECT_THROW((void)read_regular_file(dir / "plain" / "inner", 5), fs::filesystem_error);
}

TEST(ReadRegularFile, RefusesWhatIsNoRegularFileWithoutOpeningIt) {
    constexpr std::uintmax_t LIMIT = MAX_CONFIG_FILE_BYTES;
    for (const test::SpecialFile& special : test::special_files(LIMIT)) {
        SCOPED_TRACE(special.name);
        TempDir dir;
        const fs::path path = dir / "config.json";
        test::make_special_file(special, path, LIMIT);
        // A FIFO opened for reading would hang here until a writer came.
        try {
            (void)read_regular_file(path, LIMIT);
            ADD_FAILURE() << "it was read";
        } catch (const RefusedFileError& refused) {
            EXPECT_EQ(refused.reason(), special.reason);
            EXPECT_EQ(std::string(refused.what()), path.string() + ": " + special.reason);
        }
        EXPECT_TRUE(test::special_file_untouched(special, path, LIMIT));
    }
    // Devices by their own name, and a link to a FIFO.
    TempDir dir;
    ::mkfifo((dir / "fifo").c_str(), 0600);
    fs::create_symlink(dir / "fifo", dir / "to-fifo");
    EXPECT_THROW((void)read_regular_file(dir / "to-fifo", LIMIT), RefusedFileError);
    EXPECT_THROW((void)read_regular_file("/dev/null", LIMIT), RefusedFileError);
}

TEST(ReadRegularFile, OpenedFileIsReadableAndClosedOnExec) {
    TempDir dir;
    write_text(dir / "plain", "{}");
    std::optional<FileDescriptor> fd = open_regular_file(dir / "plain", 2);
    ASSERT_TRUE(fd);
    char buffer[4] = {};
    EXPECT_EQ(::read(fd->get(), buffer, sizeof buffer), 2);
    // A program started meanwhile does not inherit it.
    EXPECT_NE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_FALSE(open_regular_file(dir / "none", 2));
}

// The log's own open: whatever stands at the path when it opens (a FIFO without a reader, a
// FIFO a reader holds, a device) is refused on the opened file, without waiting on a reader
// and without a byte written to it; a regular file is appended to.
TEST(AppendFile, RefusesWhatIsNoRegularFileOnTheFileItOpenedWithoutWaiting) {
    TempDir dir;
    const fs::path fifo = dir / "fifo.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto opens = [&](const fs::path& path) {
        auto open = std::async(std::launch::async, [&] { AppendFile file(path, real_file_system()); });
        if (open.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            const int writer_release = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
            open.wait();
            if (writer_release >= 0) ::close(writer_release);
            ADD_FAILURE() << path << ": the open waited";
            return;
        }
        open.get();
    };
    try {
        opens(fifo);
        ADD_FAILURE() << "a FIFO without a reader was opened";
    } catch (const RefusedFileError& refused) {
        EXPECT_EQ(refused.reason(), "not a regular file (a FIFO)");
    }
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    try {
        opens(fifo);
        ADD_FAILURE() << "a FIFO with a reader was opened";
    } catch (const RefusedFileError& refused) {
        EXPECT_EQ(refused.reason(), "not a regular file (a FIFO)");
    }
    char byte = 0;
    EXPECT_LE(::read(reader, &byte, 1), 0);
    ::close(reader);
    EXPECT_THROW(opens("/dev/null"), RefusedFileError);

    const fs::path log = dir / "plain.log";
    {
        AppendFile file(log, real_file_system());
        EXPECT_FALSE(file.append("one line\n").error);
    }
    EXPECT_EQ(read_text(log), "one line\n");
}

}  // namespace
}  // namespace quillmont::platform
