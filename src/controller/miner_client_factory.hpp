#pragma once
// How a control service gets its miner clients: one for its own thread and one for each
// effect worker. A factory is called on the service thread and on effect workers, so it
// must be safe to call from several threads.

#include <functional>
#include <memory>

namespace quillmont {

struct AppSettings;
class MinerClient;

using MinerClientFactory = std::function<std::shared_ptr<MinerClient>(const AppSettings&)>;

// A new AutoMinerApiClient for the record's address, port, time-out and admin login.
std::shared_ptr<MinerClient> make_auto_miner_client(const AppSettings& settings);
inline MinerClientFactory default_miner_client_factory() { return make_auto_miner_client; }

}  // namespace quillmont
