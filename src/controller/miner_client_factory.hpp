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

}  // namespace quillmont
