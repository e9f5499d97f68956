#pragma once
// Short-lived workers of the window's actions. Each runs detached under its logical name,
// never waited for and never keeping the process alive, so what it touches must be held by
// shared_ptr or live for the whole process. Any thread may start one.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace quillmont::desktop {

// Starts `fn` on a detached thread named `name`; an exception it lets out is logged as
// "background worker %s failed: %s" (category "error") and the process goes on.
void spawn_background(std::string name, std::function<void()> fn);

// Workers started and not yet ended, process-wide.
std::size_t running_background_workers();
// For tests: waits up to `limit` until no worker runs; true when none does.
bool wait_for_background_workers(std::chrono::milliseconds limit);

}  // namespace quillmont::desktop
