/*
 * Stands in for a miner client without any network: each query or write logs its name and
 * arguments, then returns the next answer from a script. Readings have a script member each, while
 * writes find theirs by operation name in a map that grows on demand. Every call passes through
 * record, which also runs the test's hook before the answer is drawn. The call log, the hook and
 * the map of write scripts are shared under mutex_, which is released before the hook runs.
 */
#include "support/fake_miner_client.hpp"

#include "api/records.hpp"

namespace quillmont::test {

// Defined here rather than in the class, so the scripts for these record types need their full
// definitions only in this file.
struct FakeMinerClient::ReadingScripts {
    Script<MinerStats> stats;
    Script<MinerSummary> summary;
    Script<MinerSummary> mining_summary;
};

// The three reading scripts are initialised from readings_, so readings_ has to be declared ahead
// of them in the class: members are initialised in declaration order, whatever the list says.
FakeMinerClient::FakeMinerClient()
    : readings_(std::make_unique<ReadingScripts>()),
      stats(readings_->stats),
      summary(readings_->summary),
      mining_summary(readings_->mining_summary) {
    // These fallbacks let a test script only the readings it cares about. stats is the one reading
    // given no fallback here.
    version.set_fallback("");
    command_help.set_fallback("");
    pools.set_fallback({});
    chip_stats.set_fallback({});
    summary.set_fallback(MinerSummary{});
    mining_summary.set_fallback(MinerSummary{});
    identity.set_fallback(MinerIdentity{});
    capabilities.set_fallback(MinerCapabilities("vuzizo-tcp"));
}

// Finds or creates the script for one operation. The name must be the one the write method passes
// to answer_write, such as "set_fan_speed"; under another spelling the script is created but those
// writes do not use it.
Script<ApiCommandResult>& FakeMinerClient::write(const std::string& operation) {
    std::scoped_lock lock(mutex_);
    auto [it, inserted] = writes_.try_emplace(operation);
    // Only a new script gets the success fallback, so looking it up again does not undo a fallback
    // the test has set.
    if (inserted) it->second.set_fallback(ok_result());
    // std::map never moves its nodes, so the reference stays valid.
    return it->second;
}

void FakeMinerClient::set_on_call(std::function<void(const MinerCall&)> hook) {
    std::scoped_lock lock(mutex_);
    // There is one hook at a time: a new one replaces the old, and an empty function turns it off.
    on_call_ = std::move(hook);
}

std::vector<MinerCall> FakeMinerClient::calls() const {
    std::scoped_lock lock(mutex_);
    return calls_;
}

std::vector<std::string> FakeMinerClient::call_names() const {
    std::scoped_lock lock(mutex_);
    std::vector<std::string> names;
    for (const MinerCall& call : calls_) names.push_back(call.name);
    return names;
}

// Takes no lock itself, because calls_named locks mutex_.
std::size_t FakeMinerClient::count(const std::string& name) const { return calls_named(name).size(); }

std::vector<MinerCall> FakeMinerClient::calls_named(const std::string& name) const {
    std::scoped_lock lock(mutex_);
    std::vector<MinerCall> found;
    for (const MinerCall& call : calls_) {
        if (call.name == name) found.push_back(call);
    }
    return found;
}

void FakeMinerClient::clear_calls() {
    std::scoped_lock lock(mutex_);
    // Only the log is emptied; scripts and the hook stay as they were.
    calls_.clear();
}

// Logs the call, then runs the hook on the caller's thread. The call is already in the log by
// then, so a hook that asks for count("set_fan_speed") during the first such write gets 1. If the
// hook throws, the call stays logged and no answer is drawn.
void FakeMinerClient::record(std::string name, Json args) {
    MinerCall call{std::move(name), std::move(args)};
    std::function<void(const MinerCall&)> hook;
    {
        std::scoped_lock lock(mutex_);
        calls_.push_back(call);
        // The hook is copied under the lock and called after it is released. It can therefore use
        // calls(), count() or write() without blocking on mutex_, and set_on_call may replace it
        // meanwhile.
        hook = on_call_;
    }
    if (hook) hook(call);
}

// One name serves as both the log entry and the script key, which keeps what a test counts and
// what it scripts in step. The hook runs before the script is asked, so it can still change the
// script for this very call.
ApiCommandResult FakeMinerClient::answer_write(const std::string& name, Json args) {
    record(name, std::move(args));
    return write(name).next(name);
}

// Defaulted here, where ReadingScripts is complete, because deleting it through the unique_ptr
// needs the full type.
FakeMinerClient::~FakeMinerClient() = default;

MinerStats FakeMinerClient::query_stats(bool include_summary, bool include_chip_stats) {
    // The flags are only logged; the same script answers whatever they say.
    record("query_stats", {{"include_summary", include_summary}, {"include_chip_stats", include_chip_stats}});
    return stats.next("query_stats");
}

MinerSummary FakeMinerClient::query_summary() {
    record("query_summary", Json::object());
    return summary.next("query_summary");
}

// Has a script apart from query_summary's, though both return a MinerSummary, so a test can make
// the two differ.
MinerSummary FakeMinerClient::query_mining_summary() {
    record("query_mining_summary", Json::object());
    return mining_summary.next("query_mining_summary");
}

std::vector<PoolInfo> FakeMinerClient::query_pools() {
    record("query_pools", Json::object());
    return pools.next("query_pools");
}

std::string FakeMinerClient::query_version() {
    record("query_version", Json::object());
    return version.next("query_version");
}

MinerIdentity FakeMinerClient::query_identity() {
    record("query_identity", Json::object());
    return identity.next("query_identity");
}

std::string FakeMinerClient::query_command_help() {
    record("query_command_help", Json::object());
    return command_help.next("query_command_help");
}

MinerCapabilities FakeMinerClient::query_capabilities() {
    record("query_capabilities", Json::object());
    return capabilities.next("query_capabilities");
}

std::vector<ChipTelemetry> FakeMinerClient::query_chip_stats(int module) {
    // The module does not select the answer: asking for module 0 and then 1 draws twice from the
    // same script.
    record("query_chip_stats", {{"module", module}});
    return chip_stats.next("query_chip_stats");
}

ApiCommandResult FakeMinerClient::set_fan_speed(int percent) {
    // The value is not range-checked: 150 is logged and answered just as 70 is. A refusal has to
    // be scripted through write("set_fan_speed").
    return answer_write("set_fan_speed", {{"percent", percent}});
}

// An empty object is passed so that a call without arguments still logs an object.
ApiCommandResult FakeMinerClient::restore_auto_fan() { return answer_write("restore_auto_fan", Json::object()); }

ApiCommandResult FakeMinerClient::set_work_mode(int mode) { return answer_write("set_work_mode", {{"mode", mode}}); }

ApiCommandResult FakeMinerClient::set_frequency_profile(const std::vector<int>& frequencies_mhz, int module, int miner,
                                                        int asic) {
    return answer_write("set_frequency_profile",
                        {{"frequencies_mhz", frequencies_mhz}, {"module", module}, {"miner", miner}, {"asic", asic}});
}

ApiCommandResult FakeMinerClient::set_base_frequency(int base_mhz) {
    return answer_write("set_base_frequency", {{"base_mhz", base_mhz}});
}

// Logged and scripted apart from set_frequency_profile, so count("set_frequency_profile") leaves
// per-chip writes out.
ApiCommandResult FakeMinerClient::set_chip_frequency_profile(int chip_index, const std::vector<int>& frequencies_mhz,
                                                             int module, int miner) {
    return answer_write("set_chip_frequency_profile", {{"chip_index", chip_index},
                                                       {"frequencies_mhz", frequencies_mhz},
                                                       {"module", module},
                                                       {"miner", miner}});
}

ApiCommandResult FakeMinerClient::set_chip_base_frequency(int chip_index, int base_mhz, int module, int miner) {
    return answer_write("set_chip_base_frequency",
                        {{"chip_index", chip_index}, {"base_mhz", base_mhz}, {"module", module}, {"miner", miner}});
}

ApiCommandResult FakeMinerClient::set_led(const LedCommand& led) {
    // The command is unpacked into one key per field, so a test can check a single colour or the
    // brightness by name.
    return answer_write("set_led", {{"effect", led.effect},
                                    {"brightness", led.brightness},
                                    {"color_temperature", led.color_temperature},
                                    {"red", led.red},
                                    {"green", led.green},
                                    {"blue", led.blue}});
}

ApiCommandResult FakeMinerClient::trigger_audio(int volume) {
    return answer_write("trigger_audio", {{"volume", volume}});
}

// Logs the burst as one call but draws its answers from the "trigger_audio" script. A count of 3
// gives one log entry, one hook run and three results, while count("trigger_audio") does not
// change. A count of zero or less is still logged and returns an empty list.
std::vector<ApiCommandResult> FakeMinerClient::trigger_audio_burst(int volume, int count, double delay_seconds) {
    // No pause between the sounds: tests never wait.
    record("trigger_audio_burst", {{"volume", volume}, {"count", count}, {"delay_seconds", delay_seconds}});
    std::vector<ApiCommandResult> results;
    for (int i = 0; i < count; ++i) results.push_back(write("trigger_audio").next("trigger_audio"));
    return results;
}

ApiCommandResult FakeMinerClient::set_pool_slot(const PoolSlotWrite& write) {
    // The values are logged as passed, both passwords included, so a test can check exactly what
    // the caller asked to write.
    return answer_write("set_pool_slot", {{"pool_index", write.pool_index},
                                          {"pool_url", write.pool_url},
                                          {"worker", write.worker},
                                          {"worker_password", write.worker_password},
                                          {"admin_username", write.admin_username},
                                          {"admin_password", write.admin_password},
                                          {"quota", write.quota},
                                          {"protocol", write.protocol},
                                          {"sv2_authority_key", write.sv2_authority_key}});
}

ApiCommandResult FakeMinerClient::set_pool_legacy_single(const std::string& pool_url, const std::string& worker,
                                                         const std::string& worker_password,
                                                         const std::string& admin_username,
                                                         const std::string& admin_password) {
    // Has its own name and no pool_index, so a test can tell which of the two ways of setting a
    // pool was taken.
    return answer_write("set_pool_legacy_single", {{"pool_url", pool_url},
                                                   {"worker", worker},
                                                   {"worker_password", worker_password},
                                                   {"admin_username", admin_username},
                                                   {"admin_password", admin_password}});
}

ApiCommandResult FakeMinerClient::set_pool_mode(int mode) { return answer_write("set_pool_mode", {{"mode", mode}}); }

ApiCommandResult FakeMinerClient::set_core_voltage(int millivolts) {
    return answer_write("set_core_voltage", {{"millivolts", millivolts}});
}

ApiCommandResult FakeMinerClient::set_hashrate_priority(bool enabled) {
    // Turning the priority on and off share one script; only the logged "enabled" value tells them
    // apart.
    return answer_write("set_hashrate_priority", {{"enabled", enabled}});
}

}  // namespace quillmont::test
