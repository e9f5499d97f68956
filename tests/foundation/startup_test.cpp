#include "foundation/startup.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "foundation/logger.hpp"
#include "platform/core_dumps.hpp"
#include "support/test_paths.hpp"

extern char** environ;

namespace quillmont {
namespace {

namespace fs = std::filesystem;

// A copy of the program's start-up (tests/start_child) started from a program folder, with
// pipes on its three standard streams.
class StartedCopy {
public:
    explicit StartedCopy(const fs::path& program) {
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        const std::string path = program.string();
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        const int spawned = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        stderr_ = err[0];
        if (spawned != 0) throw std::runtime_error("posix_spawn: " + std::to_string(spawned));
    }
    ~StartedCopy() {
        release();
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        ::close(stdout_);
        ::close(stderr_);
    }
    StartedCopy(const StartedCopy&) = delete;
    StartedCopy& operator=(const StartedCopy&) = delete;

    // Standard output up to its end or the first line: "running" from the one copy that runs
    // (which then waits), nothing from a copy that ended.
    std::string first_line() { return read_until(stdout_, true); }
    // Ends it at once, as a crash or the task manager would.
    void kill() { ::kill(pid_, SIGKILL); }
    // Lets a running copy end: its standard input closes.
    void release() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
    }
    // The exit status once it has ended, and everything it wrote on standard error.
    int wait_for_exit() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string standard_error() { return read_until(stderr_, false); }
    pid_t pid() const { return pid_; }

private:
    static std::string read_until(int fd, bool one_line) {
        std::string text;
        char c = 0;
        for (;;) {
            const ssize_t n = ::read(fd, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (one_line && c == '\n') break;
            text.push_back(c);
        }
        return text;
    }

    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1, stderr_ = -1;
};

std::vector<std::string> log_lines(const fs::path& folder) {
    std::error_code ec;
    if (!fs::exists(folder / "logs" / LOG_FILE_NAME, ec)) return {};
    auto lines = split(test::read_text(folder / "logs" / LOG_FILE_NAME), "\n");
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// Everything in the program folder, with sizes: what a copy changed.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string line = fs::relative(entry.path(), folder).string();
        if (entry.is_regular_file()) line += " " + std::to_string(entry.file_size());
        out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
}

class TwoCopies : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder);
        fs::copy_file(QUILLMONT_START_CHILD, program);
        folder = fs::canonical(folder);
        program = folder / "quillmont";
    }
    test::TempDir dir;
    fs::path folder = dir / "prog";
    fs::path program = folder / "quillmont";
};

TEST_F(TwoCopies, StartedTogetherExactlyOneRunsAndTheOtherEndsWithItsMessageChangingNothing) {
    const std::string message = "Quillmont Controller is already running from " + folder.string();
    constexpr int ROUNDS = 50;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::vector<std::string> lines_before = log_lines(folder);
        StartedCopy a(program), b(program);
        // The copy that runs says so and waits; the other has ended by the time its output closes.
        const std::string said_a = a.first_line();
        const std::string said_b = b.first_line();
        ASSERT_EQ((said_a == "running") + (said_b == "running"), 1) << "a: '" << said_a << "' b: '" << said_b << "'";
        StartedCopy& running = said_a == "running" ? a : b;
        StartedCopy& second = said_a == "running" ? b : a;
        EXPECT_EQ(second.wait_for_exit(), 0);
        EXPECT_EQ(second.standard_error(), message + "\n");
        // While the first still runs, the second has left every file as the first keeps it.
        const std::vector<std::string> during = listing(folder);
        running.release();
        EXPECT_EQ(running.wait_for_exit(), 0);
        EXPECT_EQ(running.standard_error(), "");
        // One copy started: the log gained its memory line, and nothing from the second.
        const std::vector<std::string> lines_after = log_lines(folder);
        ASSERT_EQ(lines_after.size(), lines_before.size() + 1);
        EXPECT_NE(lines_after.back().find(" DEBUG process memory "), std::string::npos) << lines_after.back();
        EXPECT_EQ(listing(folder), during);
    }
    EXPECT_EQ(listing(folder),
              (std::vector<std::string>{"assets", "config", "logs",
                                        "logs/vuzizo-controller.log " +
                                            std::to_string(fs::file_size(folder / "logs" / LOG_FILE_NAME)),
                                        "quillmont " + std::to_string(fs::file_size(program))}));
}

TEST_F(TwoCopies, ACopyThatIsGoneLeavesTheLockToTheNext) {
    {
        StartedCopy first(program);
        ASSERT_EQ(first.first_line(), "running");
        first.kill();
        EXPECT_EQ(first.wait_for_exit(), 128 + SIGKILL);
    }
    StartedCopy next(program);
    EXPECT_EQ(next.first_line(), "running");
}

// The lock is the program folder's: a config folder deleted under the running copy, whether
// it is made again or not, takes nothing of it.
TEST_F(TwoCopies, ADeletedConfigFolderLeavesASecondStartRefused) {
    const std::string message = "Quillmont Controller is already running from " + folder.string();
    StartedCopy first(program);
    ASSERT_EQ(first.first_line(), "running");
    for (const bool made_again : {false, true}) {
        SCOPED_TRACE(made_again ? "made again" : "gone");
        fs::remove_all(folder / "config");
        if (made_again) fs::create_directories(folder / "config");
        StartedCopy second(program);
        EXPECT_EQ(second.first_line(), "");
        EXPECT_EQ(second.wait_for_exit(), 0);
        EXPECT_EQ(second.standard_error(), message + "\n");
    }
    first.release();
    EXPECT_EQ(first.wait_for_exit(), 0);
}

TEST_F(TwoCopies, FoldersThatCannotBeMadeAreWarnedAboutAndTheCopyRunsAnyway) {
    // A file where the log folder should be: the log goes to standard error, the copy runs.
    test::write_text(folder / "logs", "not a folder");
    test::write_text(folder / "assets", "not a folder");
    StartedCopy copy(program);
    ASSERT_EQ(copy.first_line(), "running");
    copy.release();
    EXPECT_EQ(copy.wait_for_exit(), 0);
    const std::vector<std::string> err = split(copy.standard_error(), "\n");
    ASSERT_GE(err.size(), 4u);
    EXPECT_EQ(err[0], "could not open the log file " + (folder / "logs" / LOG_FILE_NAME).string() +
                          ": Not a directory; the log goes to standard error");
    EXPECT_NE(err[1].find(" WARNING could not create the folder " + (folder / "logs").string() + ": "),
              std::string::npos)
        << err[1];
    EXPECT_NE(err[2].find(" WARNING could not create the folder " + (folder / "assets").string() + ": "),
              std::string::npos)
        << err[2];
    EXPECT_NE(err[3].find(" DEBUG process memory "), std::string::npos) << err[3];
    EXPECT_EQ(test::read_text(folder / "logs"), "not a folder");
}

// The passwords and the webhook address are in clear memory while the program runs: a copy
// that has started can leave no core file, and no process of another user may read it.
TEST_F(TwoCopies, ARunningCopyLeavesNoCoreDumpOfItsMemory) {
    StartedCopy copy(program);
    ASSERT_EQ(copy.first_line(), "running");
    std::string core_limit;
    for (const std::string& line : split(test::read_text("/proc/" + std::to_string(copy.pid()) + "/limits"), "\n"))
        if (line.rfind("Max core file size", 0) == 0) core_limit = line;
    copy.release();
    EXPECT_EQ(copy.wait_for_exit(), 0);
    ASSERT_FALSE(core_limit.empty());
    const std::vector<std::string> words = split_whitespace(core_limit);
    ASSERT_GE(words.size(), 6u) << core_limit;
    EXPECT_EQ(words[4], "0") << core_limit;  // soft
    EXPECT_EQ(words[5], "0") << core_limit;  // hard
    EXPECT_EQ(copy.standard_error().find("crash dump"), std::string::npos);
}

TEST(CrashDumps, TheStepLeavesTheProcessNonDumpableWithNoCoreLimit) {
    // In a child of its own: the test process keeps its own settings.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool quiet = platform::keep_out_of_crash_dumps().empty();
        rlimit limit{};
        const bool no_core = ::getrlimit(RLIMIT_CORE, &limit) == 0 && limit.rlim_cur == 0 && limit.rlim_max == 0;
        ::_exit(quiet && no_core && ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quillmont
