/*
 * Keeps a streak of failed polls and the backend name of the last answered reading, both fed by
 * what the client reports as detected. A full streak makes the client detect again; the next
 * answered reading compares names and logs a difference.
 */
#include "controller/backend_follower.hpp"

#include "api/miner_backends.hpp"
#include "api/miner_client.hpp"
#include "foundation/logger.hpp"

namespace quillmont {

bool BackendFollower::poll_failed(MinerClient& client) {
    if (!client.detected_backend()) {
        failed_polls_ = 0;
        return false;
    }
    // With the limit at 3, the first and second failures return here and the third goes on.
    if (++failed_polls_ < FAILED_POLLS_BEFORE_PROBE) return false;
    failed_polls_ = 0;
    client.detect_backend_again();
    return true;
}

bool BackendFollower::poll_answered(const MinerClient& client) {
    failed_polls_ = 0;
    const std::optional<DetectedBackend> backend = client.detected_backend();
    if (!backend) return false;  // a client of one backend, or one that never chose
    // The first reading has no earlier name to differ from, so it is stored without counting as a
    // change.
    const bool changed = known_backend_ && *known_backend_ != backend->name;
    known_backend_ = backend->name;
    if (!changed) return false;
    const MinerBackend* named = miner_backend_named(backend->name);
    get_logger().info(Category{CATEGORY_NORMAL}, "miner firmware changed: now %s",
                      named ? std::string(named->shown_as) : backend->name);
    return true;
}

}  // namespace quillmont
