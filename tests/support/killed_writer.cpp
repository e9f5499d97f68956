/*
 * Forks child processes to test what is left on disk when a writer dies. kill_while_saving repeats
 * fork, random sleep, SIGKILL, reap and check, while run_in_new_process lets its child finish and
 * reports its exit code. Children leave through _exit, so the exit handlers and static destructors
 * inherited from the test program do not run in them.
 */
#include "support/killed_writer.hpp"

#include <cstdio>
#include <exception>
#include <random>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace quillmont::test {

// Round 0 starts at 1,000,000 and round 1 at 2,000,000, so a value tells which round saved it as
// long as a child makes fewer than a million saves.
std::uint64_t round_base(int round) { return (static_cast<std::uint64_t>(round) + 1) * 1'000'000u; }

std::uint64_t dead_process_id() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) ADD_FAILURE() << "no child process";
    return static_cast<std::uint64_t>(child);
}

// Only success or failure comes back, through the exit code; what `work` changes in memory stays
// in the child.
bool run_in_new_process(const std::function<void()>& work) {
    std::fflush(nullptr);  // buffered output must not be written twice
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        try {
            work();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "child process failed: %s\n", error.what());
            ::_exit(1);
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void kill_while_saving(const KilledWriterOptions& options, const std::function<void(std::uint64_t)>& save,
                       const std::function<void()>& after_kill) {
    std::mt19937 random(std::random_device{}());
    // Both ends are included, so a child may be killed before its first save.
    std::uniform_int_distribution<long long> life(0, options.longest_life.count());
    for (int round = 0; round < options.rounds; ++round) {
        std::fflush(nullptr);  // buffered output must not be written twice
        const pid_t child = ::fork();
        ASSERT_GE(child, 0) << "fork failed";
        if (child == 0) {
            try {
                for (std::uint64_t value = round_base(round);; ++value) save(value);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "saving child failed: %s\n", error.what());
            } catch (...) {
            }
            ::_exit(3);
        }
        // The kill has to land at an unknown point of a real save, which only real time gives.
        std::this_thread::sleep_for(std::chrono::microseconds(life(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child whose save threw leaves with code 3 and so was not ended by a signal, which
        // fails here.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the saving child ended by itself";
        after_kill();
        // A failed ASSERT inside after_kill returns only from after_kill, so the rounds have to be
        // stopped here.
        if (::testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace quillmont::test
