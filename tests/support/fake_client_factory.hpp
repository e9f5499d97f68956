#pragma once
// A miner client factory for the tests of the window's workers: one FakeMinerClient per
// miner address, made on first use and kept, so a test scripts it before the worker runs
// and inspects it afterwards. The factory it hands out may be called from any thread and
// may outlive this object.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "controller/miner_client_factory.hpp"
#include "settings.hpp"
#include "support/fake_miner_client.hpp"

namespace quillmont::test {

class FakeClientFactory {
public:
    // The client of that address, made now when none is yet.
    std::shared_ptr<FakeMinerClient> client(const std::string& ip) {
        std::scoped_lock lock(state_->mutex);
        return state_->client_locked(ip);
    }
    // Each call records the record it was given and answers with the client of its address.
    MinerClientFactory factory() const {
        return [state = state_](const AppSettings& settings) -> std::shared_ptr<MinerClient> {
            std::scoped_lock lock(state->mutex);
            state->built.push_back(settings);
            return state->client_locked(settings.miner_ip);
        };
    }
    // The records clients were built for, in order.
    std::vector<AppSettings> built() const {
        std::scoped_lock lock(state_->mutex);
        return state_->built;
    }
    std::vector<std::string> built_addresses() const {
        std::vector<std::string> out;
        for (const AppSettings& settings : built()) out.push_back(settings.miner_ip);
        return out;
    }

private:
    struct State {
        std::mutex mutex;
        std::map<std::string, std::shared_ptr<FakeMinerClient>> clients;  // guarded by mutex
        std::vector<AppSettings> built;                                   // guarded by mutex
        std::shared_ptr<FakeMinerClient> client_locked(const std::string& ip) {
            std::shared_ptr<FakeMinerClient>& slot = clients[ip];
            if (!slot) slot = std::make_shared<FakeMinerClient>();
            return slot;
        }
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quillmont::test
