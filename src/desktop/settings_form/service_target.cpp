/*
 * Compares and prints miner addresses for the running service, the status line and the dashboard.
 * Two notions of equality are used: record_for_running_service compares host and port exactly,
 * while the status line and the dashboard compare the printed "host:port" text, in which a
 * bracketed and a bare IPv6 host agree.
 */
#include "desktop/settings_form/service_target.hpp"

#include <utility>

namespace quillmont::desktop {

MinerAddress miner_address(const AppSettings& settings) { return {settings.miner_ip, settings.port}; }

std::string host_port_text(std::string_view host, int port) {
    // The size test comes first because front() and back() need a text that is not empty.
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    std::string text;
    if (host.find(':') != std::string_view::npos && !bracketed) {
        text.append("[").append(host).append("]");
    } else {
        text.append(host);
    }
    return text + ":" + std::to_string(port);
}

std::string host_port_text(const MinerAddress& address) { return host_port_text(address.host, address.port); }

// Nothing is resolved or folded to one case: a host name and its IP address count as two miners.
bool same_miner_address(const MinerAddress& a, const MinerAddress& b) { return host_port_text(a) == host_port_text(b); }

std::shared_ptr<const AppSettings> record_for_running_service(std::shared_ptr<const AppSettings> saved,
                                                              const std::optional<MinerAddress>& in_use) {
    // Exactly the text it was started with: even a spelling of the same miner would make the
    // service connect anew.
    if (!in_use || miner_address(*saved) == *in_use) return saved;
    // The saved record is shared and const, so the old address goes into a copy.
    AppSettings pinned = *saved;
    pinned.miner_ip = in_use->host;
    pinned.port = in_use->port;
    return std::make_shared<const AppSettings>(std::move(pinned));
}

std::string connection_status_line(const std::string& state, const std::optional<MinerAddress>& in_use,
                                   const MinerAddress& saved) {
    if (!in_use || saved.host.empty() || same_miner_address(*in_use, saved)) return state;
    return "connected to " + host_port_text(*in_use) + "; Connect to switch to " + host_port_text(saved);
}

DashboardTarget single_target(const AppSettings& settings) { return {false, miner_address(settings)}; }

DashboardTarget fleet_target() { return {true, {}}; }

bool same_dashboard_target(const std::optional<DashboardTarget>& shown, const DashboardTarget& next) {
    if (!shown || shown->fleet != next.fleet) return false;
    // Both sides have the same fleet flag here, so two fleets match without a look at their unused
    // addresses.
    return next.fleet || same_miner_address(shown->address, next.address);
}

}  // namespace quillmont::desktop
