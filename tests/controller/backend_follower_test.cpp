#include "controller/backend_follower.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/auto_client.hpp"
#include "api/miner_backends.hpp"
#include "support/fake_miner.hpp"
#include "support/scoped_log_capture.hpp"

namespace quillmont {
namespace {

// A selector for a port where nothing listens, settled on a backend without a word to the
// miner: what the follower reads and asks of a client needs no traffic.
std::unique_ptr<AutoMinerApiClient> settled_on(const MinerBackend& backend) {
    auto client = std::make_unique<AutoMinerApiClient>("127.0.0.1", test::FakeMiner::unused_port(), 0.5);
    client->adopt_backend({std::string(backend.name), std::nullopt});
    return client;
}

TEST(BackendFollower, TheThirdFailedPollInARowHasTheClientLookForItsBackendAgain) {
    BackendFollower follower;
    auto client = settled_on(STOCK_BACKEND);
    EXPECT_FALSE(follower.poll_failed(*client));
    EXPECT_FALSE(follower.poll_failed(*client));
    EXPECT_EQ(client->mode(), "vuzizo-tcp");
    EXPECT_TRUE(follower.poll_failed(*client));
    EXPECT_EQ(client->mode(), "auto");
    EXPECT_EQ(follower.failed_polls(), 0);
}

TEST(BackendFollower, AnAnsweredPollOrANewClientStartsTheCountAfresh) {
    BackendFollower follower;
    auto client = settled_on(REST_BACKEND);
    follower.poll_failed(*client);
    follower.poll_failed(*client);
    follower.poll_answered(*client);
    EXPECT_FALSE(follower.poll_failed(*client));
    EXPECT_FALSE(follower.poll_failed(*client));
    follower.new_client();
    EXPECT_FALSE(follower.poll_failed(*client));
    EXPECT_FALSE(follower.poll_failed(*client));
    EXPECT_EQ(client->mode(), "ulvo-rest");
    EXPECT_TRUE(follower.poll_failed(*client));
}

// A client still looking for its backend probes at every operation: a miner that is away
// while the client is undecided never makes it let go of anything, however long it stays.
TEST(BackendFollower, FailuresOfAClientWithoutABackendCountForNothing) {
    BackendFollower follower;
    AutoMinerApiClient undecided("127.0.0.1", test::FakeMiner::unused_port(), 0.5);
    for (int poll = 0; poll < 7; ++poll) EXPECT_FALSE(follower.poll_failed(undecided)) << poll;
    EXPECT_EQ(follower.failed_polls(), 0);
    EXPECT_FALSE(follower.known_backend());
}

// Readings over the backends in turn, with what each logs: only a change of backend is told,
// once, in the words the owner knows.
TEST(BackendFollower, AReadingOverAnotherBackendIsToldOnce) {
    const test::ScopedLogCapture log;
    BackendFollower follower;
    struct Step {
        const MinerBackend* backend;
        std::vector<std::string> logged;
    };
    const Step steps[] = {
        {&STOCK_BACKEND, {}},  // the first backend found is no change
        {&STOCK_BACKEND, {}}, {&REST_BACKEND, {"INFO normal miner firmware changed: now ULVO-OS-VUZIZO"}},
        {&REST_BACKEND, {}},  {&STOCK_BACKEND, {"INFO normal miner firmware changed: now the stock API"}},
    };
    std::size_t seen = 0;
    for (const Step& step : steps) {
        follower.poll_answered(*settled_on(*step.backend));
        const std::vector<std::string> lines = log.lines();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(seen), lines.end()), step.logged)
            << step.backend->name;
        seen = lines.size();
        EXPECT_EQ(follower.known_backend(), std::string(step.backend->name));
    }

    // A client that never chose (one of a single backend) tells nothing and changes nothing.
    AutoMinerApiClient undecided("127.0.0.1", test::FakeMiner::unused_port(), 0.5);
    follower.poll_answered(undecided);
    EXPECT_EQ(follower.known_backend(), std::string(STOCK_BACKEND.name));
    EXPECT_EQ(log.lines().size(), seen);
}

}  // namespace
}  // namespace quillmont
