#pragma once
// A scripted MinerClient for tests of everything that drives a miner: each operation
// answers from its own script (queued answers or errors, then a fallback) and every call
// is recorded with its arguments. Safe to use from a service thread while the test thread
// scripts and inspects it.

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "api/errors.hpp"
#include "api/miner_client.hpp"

namespace quillmont::test {

// One recorded call: the operation's name and its arguments by name, in argument order.
struct MinerCall {
    std::string name;
    Json args = Json::object();
};

// The answers of one operation: queued answers first (an answer or an error each), then
// the fallback, else a VuzizoConnectionError as if the miner were offline.
template <class T>
class Script {
public:
    void push(T value) {
        std::scoped_lock lock(mutex_);
        queue_.emplace_back(std::move(value));
    }
    void push_error(std::exception_ptr error) {
        std::scoped_lock lock(mutex_);
        queue_.emplace_back(std::move(error));
    }
    template <class E>
    void push_throw(E error) {
        push_error(std::make_exception_ptr(std::move(error)));
    }
    // The answer once the queue is empty (repeated on every later call).
    void set_fallback(T value) {
        std::scoped_lock lock(mutex_);
        fallback_.emplace(std::move(value));
        fallback_error_ = nullptr;
    }
    void set_fallback_error(std::exception_ptr error) {
        std::scoped_lock lock(mutex_);
        fallback_.reset();
        fallback_error_ = std::move(error);
    }
    std::size_t pending() const {
        std::scoped_lock lock(mutex_);
        return queue_.size();
    }

    T next(const std::string& operation) {
        std::unique_lock lock(mutex_);
        if (!queue_.empty()) {
            Entry entry = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            if (auto* error = std::get_if<std::exception_ptr>(&entry)) std::rethrow_exception(*error);
            return std::get<T>(std::move(entry));
        }
        if (fallback_) return *fallback_;
        if (fallback_error_) std::rethrow_exception(fallback_error_);
        throw VuzizoConnectionError("fake miner has no answer for " + operation);
    }

private:
    using Entry = std::variant<T, std::exception_ptr>;
    mutable std::mutex mutex_;
    std::deque<Entry> queue_;            // guarded by mutex_
    std::optional<T> fallback_;          // guarded by mutex_
    std::exception_ptr fallback_error_;  // guarded by mutex_
};

class FakeMinerClient final : public MinerClient {
    // The scripts of the readings, kept in the source: a test that scripts none does not
    // include the records (api/records.hpp), which every new reading changes.
    struct ReadingScripts;
    std::unique_ptr<ReadingScripts> readings_;

public:
    // Every write succeeds with this result unless its own script says otherwise.
    static ApiCommandResult ok_result() { return {true, "ok", "STATUS=S,Msg=ok"}; }

    FakeMinerClient();
    FakeMinerClient(const FakeMinerClient&) = delete;
    FakeMinerClient& operator=(const FakeMinerClient&) = delete;
    ~FakeMinerClient() override;

    // A test that scripts a reading includes api/records.hpp for it.
    Script<MinerStats>& stats;
    Script<MinerSummary>& summary;
    Script<MinerSummary>& mining_summary;
    Script<std::vector<PoolInfo>> pools;
    Script<std::string> version;
    Script<MinerIdentity> identity;
    Script<std::string> command_help;
    Script<MinerCapabilities> capabilities;
    Script<std::vector<ChipTelemetry>> chip_stats;
    // The script of one write operation, by its name ("set_fan_speed"); the sounds of
    // trigger_audio_burst answer from the "trigger_audio" script.
    Script<ApiCommandResult>& write(const std::string& operation);

    // Called on the calling thread after each call is recorded, before it answers; lets a
    // test stop a service at a given call.
    void set_on_call(std::function<void(const MinerCall&)> hook);

    std::vector<MinerCall> calls() const;
    std::vector<std::string> call_names() const;
    std::size_t count(const std::string& name) const;
    std::vector<MinerCall> calls_named(const std::string& name) const;
    void clear_calls();

    MinerStats query_stats(bool include_summary, bool include_chip_stats) override;
    MinerSummary query_summary() override;
    MinerSummary query_mining_summary() override;
    std::vector<PoolInfo> query_pools() override;
    std::string query_version() override;
    MinerIdentity query_identity() override;
    std::string query_command_help() override;
    MinerCapabilities query_capabilities() override;
    std::vector<ChipTelemetry> query_chip_stats(int module) override;

    ApiCommandResult set_fan_speed(int percent) override;
    ApiCommandResult restore_auto_fan() override;
    ApiCommandResult set_work_mode(int mode) override;
    ApiCommandResult set_frequency_profile(const std::vector<int>& frequencies_mhz, int module, int miner,
                                           int asic) override;
    ApiCommandResult set_base_frequency(int base_mhz) override;
    ApiCommandResult set_chip_frequency_profile(int chip_index, const std::vector<int>& frequencies_mhz, int module,
                                                int miner) override;
    ApiCommandResult set_chip_base_frequency(int chip_index, int base_mhz, int module, int miner) override;
    using MinerClient::set_led;
    ApiCommandResult set_led(const LedCommand& led) override;
    ApiCommandResult trigger_audio(int volume) override;
    std::vector<ApiCommandResult> trigger_audio_burst(int volume, int count, double delay_seconds) override;
    using MinerClient::set_pool_slot;
    ApiCommandResult set_pool_slot(const PoolSlotWrite& write) override;
    ApiCommandResult set_pool_legacy_single(const std::string& pool_url, const std::string& worker,
                                            const std::string& worker_password, const std::string& admin_username,
                                            const std::string& admin_password) override;
    ApiCommandResult set_pool_mode(int mode) override;
    ApiCommandResult set_core_voltage(int millivolts) override;
    ApiCommandResult set_hashrate_priority(bool enabled) override;

private:
    void record(std::string name, Json args);
    ApiCommandResult answer_write(const std::string& name, Json args);

    mutable std::mutex mutex_;
    std::vector<MinerCall> calls_;                            // guarded by mutex_
    std::map<std::string, Script<ApiCommandResult>> writes_;  // guarded by mutex_ (the map)
    std::function<void(const MinerCall&)> on_call_;           // guarded by mutex_
};

}  // namespace quillmont::test
