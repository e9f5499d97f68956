/*
 * Counts stops under one mutex; a start is void once the count differs from its stamp: stamped 2,
 * one stop makes 3, and begin refuses it, leaving the flag raised.
 */
#include "controller/autotune_stop_requests.hpp"

namespace quillmont {

void AutotuneStopRequests::request_stop() {
    std::scoped_lock lock(mutex_);
    ++stops_;
    flag_.set();
}

std::uint64_t AutotuneStopRequests::stamp() const {
    std::scoped_lock lock(mutex_);
    return stops_;
}

bool AutotuneStopRequests::withdrawn(std::uint64_t stamp) const {
    std::scoped_lock lock(mutex_);
    return stops_ != stamp;
}

bool AutotuneStopRequests::begin(std::uint64_t stamp) {
    std::scoped_lock lock(mutex_);
    if (stops_ != stamp) return false;
    flag_.clear();
    return true;
}

}  // namespace quillmont
