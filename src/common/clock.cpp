#include "common/clock.hpp"

#include <cmath>
#include <string>

#include "common/no_destructor.hpp"

namespace quillmont {

std::shared_ptr<const Clock> system_clock_instance() {
    static const NoDestructor<std::shared_ptr<const SystemClock>> instance(std::make_shared<const SystemClock>());
    return *instance;
}

std::tm local_tm(WallTime t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::floor<std::chrono::seconds>(t));
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &seconds);
#else
    localtime_r(&seconds, &tm);
#endif
    return tm;
}

std::tm utc_tm(WallTime t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::floor<std::chrono::seconds>(t));
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &seconds);
#else
    gmtime_r(&seconds, &tm);
#endif
    return tm;
}

double epoch_seconds(WallTime t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

WallTime from_epoch_seconds(double seconds) {
    return WallTime{} + std::chrono::duration_cast<WallTime::duration>(
                            std::chrono::duration<double>(seconds));
}

std::string format_tm(const std::tm& tm, const char* format) {
    char buffer[256];
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
    return std::string(buffer, n);
}

}  // namespace quillmont
