/*
 * Builds a new client object per call from the passed settings alone, and keeps no state between
 * calls.
 */
#include "controller/miner_client_factory.hpp"

#include "api/auto_client.hpp"
#include "foundation/settings.hpp"

namespace quillmont {

std::shared_ptr<MinerClient> make_auto_miner_client(const AppSettings& s) {
    return std::make_shared<AutoMinerApiClient>(s.miner_ip, s.port, s.request_timeout, s.pool_admin_username,
                                                s.miner_admin_password);
}

}  // namespace quillmont
