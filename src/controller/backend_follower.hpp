#pragma once
// Follows a miner whose firmware changes under its running control service (a stock miner
// flashed with the REST firmware, or back): after FAILED_POLLS_BEFORE_PROBE polls in a row
// whose reading got no valid answer over the backend in use, the client looks for the
// backend again as at the connection; and a reading that comes over another backend than
// the one before is told once in the log. A miner that is merely away is never moved: while
// nothing answers the client decides nothing. Service-thread state; nothing here locks.

#include <optional>
#include <string>

namespace quillmont {

class MinerClient;

class BackendFollower {
public:
    static constexpr int FAILED_POLLS_BEFORE_PROBE = 3;

    // A poll's reading failed with a miner error. True when it is the last of
    // FAILED_POLLS_BEFORE_PROBE in a row over a backend in use: `client` then looks for the
    // backend again at its next operation, which may be at once. A client still looking for
    // its backend probes at every operation anyway, so its failures count for nothing.
    bool poll_failed(MinerClient& client);
    // A poll's reading came back over `client`: the failures in a row are over, and when it
    // came over another backend than the last reading, "miner firmware changed: now ..." is
    // logged (once: the new backend is the known one from now on). True for that reading:
    // the first one of the new firmware.
    bool poll_answered(const MinerClient& client);
    // A new client for the same miner: it finds the backend on its own.
    void new_client() { failed_polls_ = 0; }

    // The backend of the last reading ("ulvo-rest" or "vuzizo-tcp"); empty before it.
    const std::optional<std::string>& known_backend() const { return known_backend_; }
    int failed_polls() const { return failed_polls_; }

private:
    int failed_polls_ = 0;
    std::optional<std::string> known_backend_;
};

}  // namespace quillmont
