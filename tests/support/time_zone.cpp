/*
 * Switches the process's TZ variable and has the C library reread it, so that local-time
 * conversions follow at once.
 */
#include "support/time_zone.hpp"

#include <cstdlib>
#include <ctime>

namespace quillmont::test {
namespace {

void set_zone(const std::optional<std::string>& rule) {
#ifdef _WIN32
    _putenv_s("TZ", rule ? rule->c_str() : "");
    _tzset();
#else
    if (rule)
        ::setenv("TZ", rule->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
#endif
}

}  // namespace

ScopedTimeZone::ScopedTimeZone(const std::string& rule) {
    // Copied into a string, because changing the environment may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv("TZ")) previous_ = old;
    set_zone(rule);
}

ScopedTimeZone::~ScopedTimeZone() { set_zone(previous_); }

WallTime local_time(int year, int month, int day, int hour, int minute, int second, int microsecond) {
    std::tm tm{};
    // tm counts years from 1900 and months from 0, so March 2025 becomes 125 and 2.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value leaves it to mktime to work out whether daylight saving applies.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::microseconds(microsecond);
}

}  // namespace quillmont::test
