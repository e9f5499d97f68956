/*
 * Checks that a folder has one lock holder at a time and that a failed attempt says which way it
 * failed. An attempt ends with a lock, with held_elsewhere and no failure text, or with a failure
 * text alone. The lock is released by resetting it or by the end of the process that holds it. Two
 * tests fork a child and read from a pipe, so that the parent goes on only once the child has
 * reached a known point.
 */
#include "platform/instance_lock.hpp"

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/test_paths.hpp"

namespace quillmont::platform {
namespace {

namespace fs = std::filesystem;

TEST(InstanceLock, OneHolderAtATimeAndFreeOnceReleased) {
    test::TempDir dir;
    InstanceLockAttempt first = InstanceLock::try_acquire(dir.path());
    ASSERT_TRUE(first.lock) << first.failure;
    EXPECT_FALSE(first.held_elsewhere);
    // Another opening of the folder, as a second process makes it, finds the lock held.
    const InstanceLockAttempt second = InstanceLock::try_acquire(dir.path());
    EXPECT_FALSE(second.lock);
    EXPECT_TRUE(second.held_elsewhere);
    EXPECT_EQ(second.failure, "");
    // The failed second attempt is still alive here, so it must not keep anything open that would
    // block the next one.
    first.lock.reset();
    EXPECT_TRUE(InstanceLock::try_acquire(dir.path()).lock);
    // Nothing is left in the folder.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(InstanceLock, FolderThatCannotBeLockedSaysWhy) {
    test::TempDir dir;
    test::write_text(dir / "config", "a file where the folder should be");
    for (const fs::path& folder : {dir / "missing", dir / "config"}) {
        const InstanceLockAttempt attempt = InstanceLock::try_acquire(folder);
        EXPECT_FALSE(attempt.lock);
        EXPECT_FALSE(attempt.held_elsewhere);
        // rfind from position 0 can match only at the start, which leaves the system's own wording
        // after the colon unchecked.
        EXPECT_EQ(attempt.failure.rfind("could not open " + folder.string() + ": ", 0), 0u) << attempt.failure;
    }
}

TEST(InstanceLock, LockOfAProcessThatIsGoneIsTakenOver) {
    test::TempDir dir;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        // Taken after the fork, so the lock belongs to the child alone and the parent holds no
        // copy of its descriptor.
        const InstanceLockAttempt attempt = InstanceLock::try_acquire(dir.path());
        const char held = attempt.lock ? 'y' : 'n';
        if (::write(ready[1], &held, 1) != 1) ::_exit(1);
        for (;;) ::pause();  // killed while it holds the lock, as a crash would end it
    }
    ::close(ready[1]);
    char held = 0;
    // Blocks until the child has made its attempt; if the child dies first, the read returns 0, as
    // the parent has closed its own write end.
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(held, 'y');
    EXPECT_TRUE(InstanceLock::try_acquire(dir.path()).held_elsewhere);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // waitpid has returned, so the child is gone and its descriptors are closed before this
    // attempt.
    const InstanceLockAttempt after = InstanceLock::try_acquire(dir.path());
    EXPECT_TRUE(after.lock) << after.failure;
}

TEST(InstanceLock, ProgramsItStartsDoNotInheritIt) {
    test::TempDir dir;
    InstanceLockAttempt held = InstanceLock::try_acquire(dir.path());
    ASSERT_TRUE(held.lock);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The fork copies the parent's open descriptors, so it is the exec in the child that has to
    // drop the lock's.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A program started from here (a browser, say) that outlives this one.
        ::close(ready[0]);
        ::dup2(ready[1], STDOUT_FILENO);
        ::execl("/bin/sh", "sh", "-c", "echo started; exec sleep 3600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    char buffer[8] = {};
    // The text comes from the shell, so its arrival proves the exec has happened; a failed exec
    // closes the pipe and the read gives 0.
    ASSERT_GT(::read(ready[0], buffer, sizeof buffer), 0);
    ::close(ready[0]);
    held.lock.reset();
    const InstanceLockAttempt after = InstanceLock::try_acquire(dir.path());
    EXPECT_TRUE(after.lock) << "the started program kept the lock";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace quillmont::platform
