/*
 * Routes miner operations to one of two owned clients, REST or stock TCP, and keeps the choice in
 * active_, a plain pointer into one of them. Reads pass through _on_backend and _client, while
 * plain writes pass through _on_command_backend and _command_client, which adds the capability and
 * credential checks. The two pool-address writes build the same steps by hand, because they may
 * bring their own credentials. A StockAnswerWatch must exist before the backend is chosen, since
 * it compares the stock client's answer count before and after the operation. active_capabilities_
 * is shared by the write checks and outlives single operations, so whatever resets active_ for a
 * changed miner must reset it too.
 */
#include "api/auto_client.hpp"

#include <exception>
#include <stdexcept>
#include <utility>

#include "api/errors.hpp"
#include "api/miner_backends.hpp"
#include "api/records.hpp"
#include "api/rest/rest_client.hpp"
#include "api/stock/stock_client.hpp"
#include "common/text.hpp"
#include "foundation/pool_protocols.hpp"
#include "foundation/stock_firmware_defaults.hpp"

namespace quillmont {

namespace {

// Runs inside the member initialiser, so a null stock client throws before the constructor body
// dereferences it. The other methods rely on this and use tcp_client_ without a null test.
std::unique_ptr<VuzizoApiClient> required(std::unique_ptr<VuzizoApiClient> tcp_client) {
    if (!tcp_client) throw std::invalid_argument("a stock client is required");
    return tcp_client;
}

}  // namespace

// host is moved into host_ first, and both backends are then built from the members, not the
// emptied parameter. This works because host_, port_ and timeout_ are declared before the two
// clients, so keep that order in the class. The admin pair goes to the REST backend only; the
// stock backend gets empty strings.
AutoMinerApiClient::AutoMinerApiClient(std::string host, int port, double timeout, std::string admin_username,
                                       std::string admin_password)
    : host_(std::move(host)),
      port_(port),
      timeout_(timeout),
      ulvo_client_(make_rest_backend({host_, port_, timeout_, std::move(admin_username), std::move(admin_password)})),
      tcp_client_(make_stock_backend({host_, port_, timeout_, "", ""})) {}

// The address and timeout come from the stock client, so host(), port() and timeout() report its
// values even when the REST client was built with others.
AutoMinerApiClient::AutoMinerApiClient(std::unique_ptr<UlvoApiClient> ulvo_client,
                                       std::unique_ptr<VuzizoApiClient> tcp_client)
    : tcp_client_(required(std::move(tcp_client))) {
    host_ = tcp_client_->host();
    port_ = tcp_client_->port();
    timeout_ = tcp_client_->timeout();
    ulvo_client_ = std::move(ulvo_client);
}

// Defined here rather than in the header because unique_ptr needs the complete client types to
// delete them, and the header only forward-declares them.
AutoMinerApiClient::~AutoMinerApiClient() = default;

// The first client gets a copy of the shared pointer and the second takes the original, so the
// move has to stay in the last call.
void AutoMinerApiClient::set_stop_signal(std::shared_ptr<const StopSignal> stop) {
    if (ulvo_client_) ulvo_client_->set_stop_signal(stop);
    tcp_client_->set_stop_signal(std::move(stop));
}

// Capabilities can already be kept while active_ is still null; they are not reported until a
// backend is decided.
std::optional<DetectedBackend> AutoMinerApiClient::detected_backend() const {
    if (active_ == nullptr) return std::nullopt;
    return DetectedBackend{mode(), active_capabilities_};
}

// Names are compared with the two backend constants. The "auto" that mode() gives for an undecided
// selector matches neither, so it changes nothing.
void AutoMinerApiClient::adopt_backend(const DetectedBackend& backend) {
    // A decided selector keeps its own backend.
    if (active_ != nullptr) return;
    if (backend.name == REST_BACKEND.name && ulvo_client_ != nullptr) {
        active_ = ulvo_client_.get();
    } else if (backend.name == STOCK_BACKEND.name) {
        active_ = tcp_client_.get();
    } else {
        return;
    }
    // Capabilities this selector has already read win over the ones handed in.
    if (!active_capabilities_) active_capabilities_ = backend.capabilities;
}

// Only the decision is dropped. Both client objects stay alive, with their address and stop
// signal.
void AutoMinerApiClient::detect_backend_again() {
    // What the other backend's firmware declared says nothing of this one's writes.
    active_ = nullptr;
    active_capabilities_.reset();
}

std::string AutoMinerApiClient::mode() const {
    if (active_ == nullptr) return "auto";
    return std::string(_rest_active() ? REST_BACKEND.name : STOCK_BACKEND.name);
}

// The null test matters: in an undecided selector without a REST client both pointers are null,
// and comparing them alone would report REST as active.
bool AutoMinerApiClient::_rest_active() const { return ulvo_client_ != nullptr && active_ == ulvo_client_.get(); }

AutoMinerApiClient::StockAnswerWatch::StockAnswerWatch(AutoMinerApiClient& selector)
    : selector_(selector), answered_before_(selector.tcp_client_->answered_exchanges()) {}

// A destructor does this so that it also runs when the operation throws: a stock error reply still
// raises the count and decides. With 4 answers before, 5 afterwards selects the stock client,
// while 4 again leaves the selector undecided. If the probe already chose a backend, active_ is
// set and the count is ignored.
AutoMinerApiClient::StockAnswerWatch::~StockAnswerWatch() {
    if (selector_.active_ == nullptr && selector_.tcp_client_->answered_exchanges() != answered_before_) {
        selector_.active_ = selector_.tcp_client_.get();
    }
}

// Returns a reference to a client the selector owns. Handlers are tried from top to bottom, so the
// broad VuzizoApiError stays last, behind the two cases that must not decide. An exception of
// another type passes through and leaves active_ null.
MinerClient& AutoMinerApiClient::_client() {
    if (active_ != nullptr) return *active_;
    // With no REST client there is nothing to probe, so stock is decided at once, without waiting
    // for an answer.
    if (ulvo_client_ == nullptr) {
        active_ = tcp_client_.get();
        return *active_;
    }
    try {
        ulvo_client_->probe();
        // Reached only when probe() returns normally; a throw skips the assignment.
        active_ = ulvo_client_.get();
    } catch (const VuzizoUnreachableError&) {
        // Nothing answered on the REST port: this operation asks the stock API, and only an
        // answer there decides; otherwise the next operation probes again.
        return *tcp_client_;
    } catch (const VuzizoIncompleteReply&) {
        // An HTTP reply began on the REST port and did not end: the miner is there, but has
        // not said which firmware it runs. Asking the stock API now would send its text where
        // none may listen (on a miner's one port, to the HTTP server itself), so this
        // operation fails with the cut reply and the next one probes again.
        throw;
    } catch (const VuzizoApiError&) {
        // Something answered, but not the REST firmware: a stock miner, the common case.
        active_ = tcp_client_.get();
    }
    return *active_;
}

// Assigns only after a successful read, so a failure leaves nothing half kept. Unlike
// _write_capabilities, it turns an API error into an absent value and tolerates a missing REST
// client.
std::optional<MinerCapabilities> AutoMinerApiClient::_routing_capabilities() {
    if (active_capabilities_) return active_capabilities_;
    if (ulvo_client_ == nullptr) return std::nullopt;  // no REST client, no REST capabilities
    try {
        active_capabilities_ = ulvo_client_->query_capabilities();
    } catch (const VuzizoApiError&) {
        return std::nullopt;
    }
    return active_capabilities_;
}

// Case and surrounding blanks are ignored, so " Basic-Auth " becomes "basic-auth" and returns
// true. An absent scheme becomes an empty string, and that or any other word returns false.
bool AutoMinerApiClient::_rest_write_requires_auth(const MinerCapabilities& capabilities) {
    const std::string scheme = ascii_lower(trim(capabilities.rest_write_auth.value_or("")));
    return scheme == "basic-auth" || scheme == "basic" || scheme == "password";
}

bool AutoMinerApiClient::_rest_write_auth_available(const MinerCapabilities& capabilities) const {
    return !_rest_write_requires_auth(capabilities) || (ulvo_client_ != nullptr && ulvo_client_->has_write_auth());
}

// Reads the kept capabilities without fetching them; when none are kept, the firmware is treated
// as asking for credentials. The client's own credentials come next, then the explicit pair. That
// pair is trimmed first, so a password of three spaces counts as empty and gives false, as does a
// factory pair.
bool AutoMinerApiClient::_has_rest_write_auth(const std::string& admin_username, const std::string& admin_password) {
    if (active_capabilities_ && !_rest_write_requires_auth(*active_capabilities_)) return true;
    if (ulvo_client_ != nullptr && ulvo_client_->has_write_auth()) return true;
    const std::string username = trim(admin_username);
    const std::string password = trim(admin_password);
    if (username.empty() || password.empty()) return false;
    return !is_factory_pair(username, password);
}

// A failed capability read gives false here, not an exception.
bool AutoMinerApiClient::_rest_writes_supported() {
    const std::optional<MinerCapabilities> capabilities = _routing_capabilities();
    return capabilities && capabilities->supports_rest_writes;
}

// Precondition: ulvo_client_ is not null. Both callers come here only after the REST client was
// chosen. The reference points into active_capabilities_, so it must not be used after that member
// is replaced or reset.
const MinerCapabilities& AutoMinerApiClient::_write_capabilities() {
    if (!active_capabilities_) active_capabilities_ = ulvo_client_->query_capabilities();
    return *active_capabilities_;
}

MinerClient& AutoMinerApiClient::_command_client() {
    MinerClient& active = _client();
    // A stock backend is returned without any capability check. With no REST client the comparison
    // is against null, which the address of a real client never equals.
    if (&active != ulvo_client_.get()) return active;
    // A REST miner is written over REST or not at all: its port may be the one the stock
    // text would go to, and the REST firmware does not read that text.
    const MinerCapabilities& capabilities = _write_capabilities();
    if (!capabilities.supports_rest_writes) throw RestWritesUnsupported();
    if (!_rest_write_auth_available(capabilities)) throw RestCredentialsRequired();
    return *ulvo_client_;
}

// Differs from the check in _command_client by also accepting the username and password passed
// with the write.
void AutoMinerApiClient::_require_rest_pool_write(const std::string& admin_username,
                                                  const std::string& admin_password) {
    // This must come first because it fills active_capabilities_, which the credential check below
    // reads. In the other order, firmware that asks for no credentials could be refused simply
    // because its capabilities had not been read yet.
    if (!_write_capabilities().supports_rest_writes) throw RestWritesUnsupported();
    if (!_has_rest_write_auth(admin_username, admin_password)) throw RestCredentialsRequired();
}

// ---- Reads ------------------------------------------------------------------------------

template <class Operation>
decltype(auto) AutoMinerApiClient::_on_backend(Operation&& operation) {
    // Declared before _client() runs, so the count is taken before any stock exchange and compared
    // after the operation has returned or thrown.
    const StockAnswerWatch watch(*this);
    return operation(_client());
}

template <class Operation>
decltype(auto) AutoMinerApiClient::_on_command_backend(Operation&& operation) {
    // The watch also covers the routing step, so a refusal thrown by _command_client passes
    // through its destructor too.
    const StockAnswerWatch watch(*this);
    return operation(_command_client());
}

// Capturing by reference is fine here and in the methods below, because the lambda is run before
// the method returns.
MinerStats AutoMinerApiClient::query_stats(bool include_summary, bool include_chip_stats) {
    return _on_backend([&](MinerClient& c) { return c.query_stats(include_summary, include_chip_stats); });
}

MinerSummary AutoMinerApiClient::query_summary() {
    return _on_backend([](MinerClient& c) { return c.query_summary(); });
}

MinerSummary AutoMinerApiClient::query_mining_summary() {
    return _on_backend([](MinerClient& c) { return c.query_mining_summary(); });
}

std::vector<PoolInfo> AutoMinerApiClient::query_pools() {
    return _on_backend([](MinerClient& c) { return c.query_pools(); });
}

std::string AutoMinerApiClient::query_version() {
    return _on_backend([](MinerClient& c) { return c.query_version(); });
}

MinerIdentity AutoMinerApiClient::query_identity() {
    return _on_backend([](MinerClient& c) { return c.query_identity(); });
}

std::string AutoMinerApiClient::query_command_help() {
    return _on_backend([](MinerClient& c) { return c.query_command_help(); });
}

// The kept value is replaced only after the query succeeded; if it throws, the earlier
// capabilities remain.
MinerCapabilities AutoMinerApiClient::query_capabilities() {
    MinerCapabilities capabilities = _on_backend([](MinerClient& c) { return c.query_capabilities(); });
    active_capabilities_ = capabilities;
    return capabilities;
}

std::vector<ChipTelemetry> AutoMinerApiClient::query_chip_stats(int module) {
    return _on_backend([&](MinerClient& c) { return c.query_chip_stats(module); });
}

// ---- Writes -----------------------------------------------------------------------------

ApiCommandResult AutoMinerApiClient::set_fan_speed(int percent) {
    return _on_command_backend([&](MinerClient& c) { return c.set_fan_speed(percent); });
}

ApiCommandResult AutoMinerApiClient::restore_auto_fan() {
    return _on_command_backend([](MinerClient& c) { return c.restore_auto_fan(); });
}

ApiCommandResult AutoMinerApiClient::set_work_mode(int mode) {
    return _on_command_backend([&](MinerClient& c) { return c.set_work_mode(mode); });
}

ApiCommandResult AutoMinerApiClient::set_frequency_profile(const std::vector<int>& frequencies_mhz, int module,
                                                           int miner, int asic) {
    return _on_command_backend(
        [&](MinerClient& c) { return c.set_frequency_profile(frequencies_mhz, module, miner, asic); });
}

ApiCommandResult AutoMinerApiClient::set_base_frequency(int base_mhz) {
    return _on_command_backend([&](MinerClient& c) { return c.set_base_frequency(base_mhz); });
}

// Sends no return value back, but takes the write route, so it throws the same refusals as a real
// frequency write.
void AutoMinerApiClient::check_base_frequency(int base_mhz) {
    _on_command_backend([&](MinerClient& c) { c.check_base_frequency(base_mhz); });
}

ApiCommandResult AutoMinerApiClient::set_chip_frequency_profile(int chip_index, const std::vector<int>& frequencies_mhz,
                                                                int module, int miner) {
    return _on_command_backend(
        [&](MinerClient& c) { return c.set_chip_frequency_profile(chip_index, frequencies_mhz, module, miner); });
}

ApiCommandResult AutoMinerApiClient::set_chip_base_frequency(int chip_index, int base_mhz, int module, int miner) {
    return _on_command_backend(
        [&](MinerClient& c) { return c.set_chip_base_frequency(chip_index, base_mhz, module, miner); });
}

ApiCommandResult AutoMinerApiClient::set_led(const LedCommand& led) {
    return _on_command_backend([&](MinerClient& c) { return c.set_led(led); });
}

ApiCommandResult AutoMinerApiClient::trigger_audio(int volume) {
    return _on_command_backend([&](MinerClient& c) { return c.trigger_audio(volume); });
}

// The whole burst is one operation: the backend is chosen and checked once, and the chosen client
// handles the count and the delay.
std::vector<ApiCommandResult> AutoMinerApiClient::trigger_audio_burst(int volume, int count, double delay_seconds) {
    return _on_command_backend([&](MinerClient& c) { return c.trigger_audio_burst(volume, count, delay_seconds); });
}

ApiCommandResult AutoMinerApiClient::set_pool_mode(int mode) {
    return _on_command_backend([&](MinerClient& c) { return c.set_pool_mode(mode); });
}

ApiCommandResult AutoMinerApiClient::set_core_voltage(int millivolts) {
    return _on_command_backend([&](MinerClient& c) { return c.set_core_voltage(millivolts); });
}

ApiCommandResult AutoMinerApiClient::set_hashrate_priority(bool enabled) {
    return _on_command_backend([&](MinerClient& c) { return c.set_hashrate_priority(enabled); });
}

// Does not use _command_client, because that would refuse a REST write whose only credentials are
// those inside write.
ApiCommandResult AutoMinerApiClient::set_pool_slot(const PoolSlotWrite& write) {
    const StockAnswerWatch watch(*this);
    MinerClient& backend = _client();
    if (&backend == ulvo_client_.get()) {
        _require_rest_pool_write(write.admin_username, write.admin_password);
        return ulvo_client_->set_pool_slot(write);
    }
    const std::string normalized = UlvoApiClient::_normalize_pool_protocol(write.protocol, write.pool_url);
    // The stock path takes V1 only. Another protocol comes back as a failed result rather than an
    // exception, and the stock client is not asked to write anything.
    if (normalized != POOL_PROTOCOL_V1) {
        return ApiCommandResult(false,
                                "this miner API does not support " + normalized + "; use Quillmont OS for V1 TLS or V2",
                                "");
    }
    // write is const, so a copy is changed. The protocol has been checked by now, and the stock
    // client receives neither it nor the V2 authority key.
    PoolSlotWrite stock_write = write;
    stock_write.protocol.clear();
    stock_write.sv2_authority_key.clear();
    return backend.set_pool_slot(stock_write);
}

ApiCommandResult AutoMinerApiClient::set_pool_legacy_single(const std::string& pool_url, const std::string& worker,
                                                            const std::string& worker_password,
                                                            const std::string& admin_username,
                                                            const std::string& admin_password) {
    const StockAnswerWatch watch(*this);
    MinerClient& backend = _client();
    // Only the REST client needs the check; the call below is the same for both backends and
    // passes the admin pair on either way.
    if (&backend == ulvo_client_.get()) _require_rest_pool_write(admin_username, admin_password);
    return backend.set_pool_legacy_single(pool_url, worker, worker_password, admin_username, admin_password);
}

}  // namespace quillmont
