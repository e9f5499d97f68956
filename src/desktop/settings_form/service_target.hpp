#pragma once
// Which miner a running service and the dashboard are about. A single-miner service keeps
// the address it was started with until the next Connect: a save hands it every other
// setting, and the Connection card says when the saved address waits for that Connect. The
// dashboard starts clean for a service of another target than the one it shows. No Qt; any
// thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/settings.hpp"

namespace quillmont::desktop {

// A miner's stock API address as the settings give it.
struct MinerAddress {
    std::string host;
    int port = STOCK_API_PORT;
    friend bool operator==(const MinerAddress&, const MinerAddress&) = default;
};

// The record's `miner_ip` and `port`.
MinerAddress miner_address(const AppSettings& settings);

// "host:port" as a person reads it. A host holding ':' (an IPv6 address) goes in brackets,
// unless it already is, so that its colons stay apart from the port's: "[::1]:4101".
std::string host_port_text(std::string_view host, int port);
std::string host_port_text(const MinerAddress& address);

// Whether two addresses name the same miner as written: "::1" and "[::1]" do.
bool same_miner_address(const MinerAddress& a, const MinerAddress& b);

// The record a save hands a running service. A single-miner service (`in_use`, its address)
// gets `saved` with its own address and port put back, or `saved` itself when they are
// already those; with `in_use` empty (a fleet) `saved` goes as it is.
std::shared_ptr<const AppSettings> record_for_running_service(std::shared_ptr<const AppSettings> saved,
                                                              const std::optional<MinerAddress>& in_use);

// The Connection card's status line: the connection state, or, while a single-miner service
// runs on another address than the saved one, "connected to <in use>; Connect to switch to
// <saved>". A saved address without a host is nothing Connect would switch to: the state shows.
std::string connection_status_line(const std::string& state, const std::optional<MinerAddress>& in_use,
                                   const MinerAddress& saved);

// What the dashboard's figures are of: one miner, or the fleet (whose primary miner it shows).
struct DashboardTarget {
    bool fleet = false;
    MinerAddress address;  // the single miner's; unused for the fleet
};

DashboardTarget single_target(const AppSettings& settings);
DashboardTarget fleet_target();

// Whether a service for `next` carries on what the dashboard shows: the same miner's address,
// or the fleet again. Nothing shown yet (`shown` empty) is no target.
bool same_dashboard_target(const std::optional<DashboardTarget>& shown, const DashboardTarget& next);

}  // namespace quillmont::desktop
