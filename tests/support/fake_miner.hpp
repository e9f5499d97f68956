#pragma once
// A stand-in for a stock-firmware miner: a TCP server on 127.0.0.1 or ::1 (ephemeral port) that
// reads one command per connection and answers it from a script, with the faults a real
// network shows (silence, early close, a reset, a slow or endless sender). It records the
// commands it received and how many connections it had open at once, and lets a test wait
// for a command to arrive.
// The server runs on its own thread; every public method may be called from any thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "support/loopback.hpp"

namespace quillmont::test {

// One scripted answer to one connection.
struct FakeStep {
    enum class Action {
        send,           // send `bytes`, then close (or stay open and silent)
        close_at_once,  // close without sending anything
        silent,         // send nothing and keep the connection open until the client closes
        reset,          // abort the connection (RST) without sending anything
        trickle,        // send `bytes` one byte per `interval`, then close (or repeat for ever)
        flood,          // send filler bytes without end and without a NUL
    };
    Action action = Action::send;
    std::string bytes;
    bool close_after = true;                // send, trickle: close once everything is sent
    bool repeat = false;                    // trickle: start over instead of ending
    std::chrono::milliseconds interval{0};  // trickle: pause before each byte
    std::chrono::milliseconds delay{0};     // any action: wait this long after the command

    // A reply the way the firmware sends it: the text, a NUL, then the miner closes.
    static FakeStep reply(std::string text);
    // Exactly these bytes (no NUL added), then close, or stay open and silent.
    static FakeStep send_bytes(std::string bytes, bool close_after = true);
    // The text and a NUL, with the connection left open afterwards.
    static FakeStep reply_keep_open(std::string text);
    static FakeStep close_at_once();
    static FakeStep silent();
    static FakeStep reset_connection();
    static FakeStep trickle(std::string bytes, std::chrono::milliseconds interval, bool repeat = false);
    static FakeStep flood();
    // A reply recorded from cgminer's API server (tests/data/cgminer/<name>), sent as
    // cgminer sent it: the text and its closing NUL.
    static FakeStep recorded(const std::string& name);
    // The same step, answered only after `delay`.
    static FakeStep delayed(FakeStep step, std::chrono::milliseconds delay);
};

class FakeMiner {
public:
    // The answer to any command without a script of its own.
    static constexpr const char* INVALID_COMMAND_REPLY =
        "STATUS=E,When=0,Code=14,Msg=Invalid command,Description=cgminer 4.11.1|";

    // Listens on 127.0.0.1, or on ::1 (see ipv6_loopback_available before asking for it).
    explicit FakeMiner(Loopback loopback = Loopback::ipv4);
    // On 127.0.0.1 at this port: a miner that comes up where another server ran or nothing
    // listened (FakeMiner::unused_port), as a re-flashed miner does.
    explicit FakeMiner(std::uint16_t port);
    ~FakeMiner();
    FakeMiner(const FakeMiner&) = delete;
    FakeMiner& operator=(const FakeMiner&) = delete;

    // The bare address it listens on: "127.0.0.1" or "::1".
    std::string host() const { return loopback_host(loopback_); }
    int port() const { return port_; }

    // Answers `command` with `step` on every connection from now on.
    void on(const std::string& command, FakeStep step);
    // Answers successive connections carrying `command` with the steps in turn; the last
    // step keeps answering once the others are used up.
    void on_sequence(const std::string& command, std::vector<FakeStep> steps);
    // The answer to commands without a script.
    void otherwise(FakeStep step);
    // The answer to every write (is_write) from now on, scripted or not, so that the reads
    // can be answered at once and the writes otherwise.
    void on_writes(FakeStep step);

    // Whether `command` is one of the stock client's writes: fan, work mode, clock, LED,
    // speaker or pool.
    static bool is_write(const std::string& command);

    // Commands received so far, in arrival order.
    std::vector<std::string> commands() const;
    // The writes among them.
    std::vector<std::string> writes() const;
    // Blocks until at least `count` writes have arrived or `real_timeout` has passed in
    // real time; true when they have.
    bool wait_for_writes(std::size_t count, std::chrono::milliseconds real_timeout = std::chrono::seconds(20)) const;
    // The same for one command received `count` times.
    bool wait_for_command(const std::string& command, std::size_t count = 1,
                          std::chrono::milliseconds real_timeout = std::chrono::seconds(20)) const;
    // Connections accepted so far.
    int connections() const;
    // The largest number of connections that were open at the same time.
    int peak_open_connections() const;

    // A loopback port on which nothing listens (bound once, then released).
    static int unused_port();

private:
    class Session;
    FakeMiner(Loopback loopback, std::uint16_t port);
    void accept_next();
    FakeStep step_for(const std::string& command);
    void opened();
    void closed();

    Loopback loopback_;
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    int port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable received_;             // a command arrived
    std::map<std::string, std::vector<FakeStep>> script_;  // guarded by mutex_
    FakeStep fallback_;                                    // guarded by mutex_
    std::optional<FakeStep> write_step_;                   // guarded by mutex_
    std::vector<std::string> commands_;                    // guarded by mutex_
    int connections_ = 0;                                  // guarded by mutex_
    int open_ = 0;                                         // guarded by mutex_
    int peak_open_ = 0;                                    // guarded by mutex_
};

}  // namespace quillmont::test
