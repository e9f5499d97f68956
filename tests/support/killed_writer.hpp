#pragma once
// Writers killed in the middle of a save, as a power cut or the task manager does it: a
// forked child saves in a loop and is SIGKILLed at a random moment, many times over.
// POSIX only.

#include <chrono>
#include <cstdint>
#include <functional>

namespace quillmont::test {

struct KilledWriterOptions {
    int rounds = 100;
    // Each child lives a random time up to this long before the kill.
    std::chrono::microseconds longest_life{3000};
};

// Round r forks a child that calls save(v) for v = base(r), base(r) + 1, ... until it is
// killed; base(r) grows with r, so a later round always saves larger values. After each
// kill (the child reaped, so its process id no longer runs) `after_kill` runs in this
// process. Records a test failure when a child ended by itself (save threw).
void kill_while_saving(const KilledWriterOptions& options, const std::function<void(std::uint64_t)>& save,
                       const std::function<void()>& after_kill);

// The first value that round `round` saves.
std::uint64_t round_base(int round);

// Runs `work` in a forked child, as a new start of the program would run it, and waits for
// it; true when `work` returned without throwing. What a process does once (such as
// clearing the temporaries dead writers left) happens again there.
bool run_in_new_process(const std::function<void()>& work);

// The id of a process that just ended (a reaped child): no process runs under it.
std::uint64_t dead_process_id();

}  // namespace quillmont::test
