#pragma once
// The miner backends the selector chooses between, declared in this one place: in the
// order it tries them, each with the name the selector reports once it chose it, where the
// backend's files live under src/ (the layer test keeps any two backends from including
// each other), and how the selector builds it for one miner. Constants and factories that
// keep no state: any thread.

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace quillmont {

class UlvoApiClient;
class VuzizoApiClient;

struct MinerBackend {
    std::string_view name;      // the selector's mode once this backend answers
    std::string_view files;     // the start of the path, below src/, of every file of the backend
    std::string_view shown_as;  // what the owner is told a miner answering on it runs
};

// The REST firmware family, probed first; its miners report this software type.
inline constexpr MinerBackend REST_BACKEND{"ulvo-rest", "api/rest/", "ULVO-OS-VUZIZO"};
// The stock TCP API: it answers when no probe does and carries what REST cannot.
inline constexpr MinerBackend STOCK_BACKEND{"vuzizo-tcp", "api/stock/", "the stock API"};
inline constexpr std::array<MinerBackend, 2> MINER_BACKENDS{REST_BACKEND, STOCK_BACKEND};

// The backend of this name; null for a name none has.
constexpr const MinerBackend* miner_backend_named(std::string_view name) {
    for (const MinerBackend& backend : MINER_BACKENDS)
        if (backend.name == name) return &backend;
    return nullptr;
}

// One miner as the selector was given it.
struct MinerEndpoint {
    std::string host;
    int port = 0;
    double timeout = 0.0;
    std::string admin_username;
    std::string admin_password;
};

// REST on port 80 when the endpoint names the stock API's port, with the time-out held to
// the probe's bounds; null (never an exception) for a host REST cannot use.
std::unique_ptr<UlvoApiClient> make_rest_backend(const MinerEndpoint& endpoint);
std::unique_ptr<VuzizoApiClient> make_stock_backend(const MinerEndpoint& endpoint);

}  // namespace quillmont
