#include "api/miner_backends.hpp"

#include <algorithm>
#include <exception>

#include "api/auto_client.hpp"
#include "api/rest/rest_client.hpp"
#include "api/stock/stock_client.hpp"

namespace quillmont {

std::unique_ptr<UlvoApiClient> make_rest_backend(const MinerEndpoint& endpoint) {
    const int rest_port = endpoint.port == AutoMinerApiClient::STOCK_TCP_PORT
                              ? AutoMinerApiClient::REST_PORT_FOR_STOCK_TCP_PORT
                              : endpoint.port;
    const double rest_timeout = std::min(std::max(endpoint.timeout, AutoMinerApiClient::REST_TIMEOUT_MIN),
                                         AutoMinerApiClient::REST_TIMEOUT_MAX);
    try {
        return std::make_unique<UlvoApiClient>(endpoint.host, rest_port, rest_timeout, nullptr, endpoint.admin_username,
                                               endpoint.admin_password);
    } catch (const std::exception&) {
        // The control service builds selectors on the promise that this never fails; a host
        // REST cannot use simply means the stock client answers (and reports the problem).
        return nullptr;
    }
}

std::unique_ptr<VuzizoApiClient> make_stock_backend(const MinerEndpoint& endpoint) {
    return std::make_unique<VuzizoApiClient>(endpoint.host, endpoint.port, endpoint.timeout);
}

}  // namespace quillmont
