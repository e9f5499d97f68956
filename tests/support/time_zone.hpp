#pragma once
// Runs a test under a POSIX time-zone rule ("QMT-05:30" is five and a half hours east of
// UTC) and restores the previous zone afterwards. Changes the process environment: use it
// only on the test's own thread while no other thread reads local time.

#include <optional>
#include <string>

#include "common/clock.hpp"

namespace quillmont::test {

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& rule);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> previous_;
};

// The moment at which the local civil time reads the given fields (mktime, no DST guess).
WallTime local_time(int year, int month, int day, int hour, int minute, int second, int microsecond = 0);

}  // namespace quillmont::test
