#pragma once
// A client factory over FakeMinerClients, one per miner address, for tests of what builds a
// fresh client per miner (the window's workers): every client built for an address is that
// address's one fake, so a test scripts and inspects it by address. The factory notes the
// addresses it was asked for, in order. Any thread may build clients.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "controller/miner_client_factory.hpp"
#include "foundation/settings.hpp"
#include "support/fake_miner_client.hpp"

namespace quillmont::test {

class FakeMinerClients {
public:
    std::shared_ptr<FakeMinerClient> client(const std::string& ip) {
        std::scoped_lock lock(mutex_);
        auto& client = clients_[ip];
        if (!client) client = std::make_shared<FakeMinerClient>();
        return client;
    }
    FakeMinerClient& operator[](const std::string& ip) { return *client(ip); }

    // Valid while this object lives.
    MinerClientFactory factory() {
        return [this](const AppSettings& settings) -> std::shared_ptr<MinerClient> {
            {
                std::scoped_lock lock(mutex_);
                built_.push_back(settings.miner_ip);
            }
            return client(settings.miner_ip);
        };
    }
    std::vector<std::string> built() const {
        std::scoped_lock lock(mutex_);
        return built_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<FakeMinerClient>> clients_;  // guarded by mutex_
    std::vector<std::string> built_;                                   // guarded by mutex_
};

}  // namespace quillmont::test
