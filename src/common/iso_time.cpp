#include "common/iso_time.hpp"

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

namespace quillmont {

long local_utc_offset_seconds(WallTime t) {
    // Reading the civil fields back as if they were UTC gives the offset without
    // tm_gmtoff or timegm, which not every platform has.
    using namespace std::chrono;
    const auto whole = floor<seconds>(t);
    const std::tm tm = local_tm(t);
    const sys_days day =
        year{tm.tm_year + 1900} / month(static_cast<unsigned>(tm.tm_mon + 1)) / static_cast<unsigned>(tm.tm_mday);
    const auto as_utc = day + hours(tm.tm_hour) + minutes(tm.tm_min) + seconds(tm.tm_sec);
    return static_cast<long>((as_utc - whole).count());
}

namespace {

// The civil date and time of `tm`, then ".ffffff" when the microseconds of `t` are not zero.
std::string date_time_micro(const std::tm& tm, WallTime t) {
    using namespace std::chrono;
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                   tm.tm_hour, tm.tm_min, tm.tm_sec);
    const auto micros = duration_cast<microseconds>(t - floor<seconds>(t)).count();
    if (micros != 0) text += fmt::format(".{:06}", micros);
    return text;
}

}  // namespace

std::string format_iso_local(WallTime t, bool with_offset) {
    std::string text = date_time_micro(local_tm(t), t);
    if (with_offset) {
        const long offset = local_utc_offset_seconds(t);
        const long magnitude = std::labs(offset) / 60;
        text += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    }
    return text;
}

std::string format_iso_utc_micro(WallTime t) { return date_time_micro(utc_tm(t), t) + "+00:00"; }

}  // namespace quillmont
