/*
 * Runs a small TCP server on its own thread and answers each connection from a script. The accept
 * loop turns every accepted socket into a Session, which reads once, asks step_for for its step,
 * waits out any delay and then plays the step. Sessions report back through opened and closed,
 * which keep the connection counts. Test threads and the server thread share the scripts, the
 * command log and the counts under mutex_, while after construction the sockets and timers belong
 * to the server thread alone. The constructor returns with the port already listening, and the
 * destructor stops the loop before any member goes away.
 */
#include "support/fake_miner.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "support/test_paths.hpp"

namespace quillmont::test {

FakeStep FakeStep::reply(std::string text) {
    FakeStep step;
    step.bytes = std::move(text);
    // The NUL becomes a counted character of the string, so it is sent like the rest: "abc" goes
    // out as 4 bytes.
    step.bytes.push_back('\0');
    return step;
}

FakeStep FakeStep::send_bytes(std::string bytes, bool close_after) {
    FakeStep step;
    step.bytes = std::move(bytes);
    step.close_after = close_after;
    return step;
}

FakeStep FakeStep::reply_keep_open(std::string text) {
    FakeStep step = FakeStep::reply(std::move(text));
    step.close_after = false;
    return step;
}

FakeStep FakeStep::close_at_once() {
    FakeStep step;
    step.action = FakeStep::Action::close_at_once;
    return step;
}

FakeStep FakeStep::silent() {
    FakeStep step;
    step.action = FakeStep::Action::silent;
    return step;
}

FakeStep FakeStep::reset_connection() {
    FakeStep step;
    step.action = FakeStep::Action::reset;
    return step;
}

FakeStep FakeStep::trickle(std::string bytes, std::chrono::milliseconds interval, bool repeat) {
    FakeStep step;
    step.action = FakeStep::Action::trickle;
    step.bytes = std::move(bytes);
    step.interval = interval;
    step.repeat = repeat;
    return step;
}

FakeStep FakeStep::flood() {
    FakeStep step;
    step.action = FakeStep::Action::flood;
    return step;
}

FakeStep FakeStep::recorded(const std::string& name) { return reply(read_text(data_path("cgminer/" + name))); }

// Takes the step by value, so a step the caller keeps is left without the delay.
FakeStep FakeStep::delayed(FakeStep step, std::chrono::milliseconds delay) {
    step.delay = delay;
    return step;
}

// One accepted connection. Lives in the handlers that hold it; every handler runs on the
// server thread, so a session needs no lock of its own.
class FakeMiner::Session : public std::enable_shared_from_this<Session> {
public:
    Session(FakeMiner& owner, asio::ip::tcp::socket socket)
        : owner_(owner), socket_(std::move(socket)), timer_(socket_.get_executor()) {}

    // Needs a session already owned by a shared_ptr, because shared_from_this throws otherwise;
    // that is why the constructor does not start the read. The captured self keeps the session
    // alive until its last handler is gone.
    void start() {
        auto self = shared_from_this();
        socket_.async_read_some(asio::buffer(buffer_), [self](const asio::error_code& ec, std::size_t n) {
            if (ec) {
                self->close();
                return;
            }
            // Whatever the first read delivers, at most 8192 bytes, is the command. Nothing is
            // trimmed, so a script key has to match it byte for byte, a trailing newline included.
            std::string command(self->buffer_.data(), n);
            // The session works on its own copy, so scripting the command anew does not alter an
            // answer under way.
            self->step_ = self->owner_.step_for(command);
            if (self->step_.delay.count() > 0) {
                self->timer_.expires_after(self->step_.delay);
                self->timer_.async_wait([self](const asio::error_code& wait_ec) {
                    if (wait_ec) {
                        self->close();
                        return;
                    }
                    self->act();
                });
            } else {
                self->act();
            }
        });
    }

private:
    void act() {
        switch (step_.action) {
            case FakeStep::Action::send: send_all(); break;
            case FakeStep::Action::close_at_once: close(); break;
            case FakeStep::Action::silent: wait_for_client_close(); break;
            case FakeStep::Action::reset: {
                asio::error_code ignored;
                // Linger with a zero timeout makes the close below send RST instead of an orderly
                // FIN, so it has to be set first.
                socket_.set_option(asio::socket_base::linger(true, 0), ignored);
                close();
                break;
            }
            case FakeStep::Action::trickle: trickle_next(); break;
            case FakeStep::Action::flood: flood_next(); break;
        }
    }

    void send_all() {
        auto self = shared_from_this();
        // The buffer only points at step_.bytes, which must stay unchanged until the write
        // completes; self keeps it in existence.
        asio::async_write(socket_, asio::buffer(step_.bytes),
                          [self](const asio::error_code& ec, std::size_t) { self->finish(ec); });
    }

    void finish(const asio::error_code& ec) {
        if (ec || step_.close_after) {
            close();
        } else {
            wait_for_client_close();
        }
    }

    // Sends one byte per round and calls itself again. With "ab", 50 ms and no repeat, 'a' leaves
    // after about 50 ms and 'b' after about 100 ms; the third round finds sent_ at 2 and finishes.
    void trickle_next() {
        if (sent_ == step_.bytes.size()) {
            // An empty step ends here even when it repeats, since there is no byte to index below.
            if (!step_.repeat || step_.bytes.empty()) {
                finish({});
                return;
            }
            sent_ = 0;
        }
        auto self = shared_from_this();
        timer_.expires_after(step_.interval);
        timer_.async_wait([self](const asio::error_code& wait_ec) {
            if (wait_ec) {
                self->close();
                return;
            }
            asio::async_write(self->socket_, asio::buffer(&self->step_.bytes[self->sent_], 1),
                              [self](const asio::error_code& ec, std::size_t) {
                                  if (ec) {
                                      self->close();
                                      return;
                                  }
                                  ++self->sent_;
                                  self->trickle_next();
                              });
        });
    }

    void flood_next() {
        // Filled on the first round and reused: 65536 characters and no NUL, so a client waiting
        // for the terminator never finds one.
        if (filler_.empty()) filler_.assign(64 * 1024, 'x');
        auto self = shared_from_this();
        asio::async_write(socket_, asio::buffer(filler_), [self](const asio::error_code& ec, std::size_t) {
            if (ec) {
                self->close();
                return;
            }
            // The next block starts only once the last is written, so a client that stops reading
            // stalls the flood instead of making memory grow.
            self->flood_next();
        });
    }

    // Reads and drops whatever comes until the client goes away.
    void wait_for_client_close() {
        auto self = shared_from_this();
        // The pending read is how the session learns that the client has left: it then completes
        // with an error.
        socket_.async_read_some(asio::buffer(buffer_), [self](const asio::error_code& ec, std::size_t) {
            if (ec) {
                self->close();
                return;
            }
            self->wait_for_client_close();
        });
    }

    void close() {
        // A second call does nothing, so open_ drops at most once per session and stays in step
        // with opened().
        if (closed_) return;
        closed_ = true;
        asio::error_code ignored;
        timer_.cancel();
        socket_.close(ignored);
        owner_.closed();
    }

    FakeMiner& owner_;
    asio::ip::tcp::socket socket_;
    asio::steady_timer timer_;
    std::array<char, 8192> buffer_{};
    FakeStep step_;
    std::string filler_;
    std::size_t sent_ = 0;
    bool closed_ = false;
};

// Port 0 lets the system pick a free port, which the main constructor reads back into port_.
FakeMiner::FakeMiner(Loopback loopback) : FakeMiner(loopback, 0) {}

FakeMiner::FakeMiner(std::uint16_t port) : FakeMiner(Loopback::ipv4, port) {}

FakeMiner::FakeMiner(Loopback loopback, std::uint16_t port) : loopback_(loopback), acceptor_(io_) {
    const asio::ip::tcp::endpoint endpoint(loopback_address(loopback), port);
    acceptor_.open(endpoint.protocol());
    // The port may have served another fake a moment ago.
    acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    fallback_ = FakeStep::reply(INVALID_COMMAND_REPLY);
    // The first accept is queued before the thread starts; io_.run() would return at once if it
    // had no work.
    accept_next();
    thread_ = std::thread([this] { io_.run(); });
}

FakeMiner::~FakeMiner() {
    // stop() lets the running handler finish and join() waits for it. Handlers still queued are
    // destroyed with io_ without being run, so no session calls back into a half-destroyed miner.
    io_.stop();
    thread_.join();
}

void FakeMiner::accept_next() {
    acceptor_.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
        if (ec) return;
        opened();
        std::make_shared<Session>(*this, std::move(socket))->start();
        // One accept is pending at a time, and each success queues the next; an error ends the
        // loop.
        accept_next();
    });
}

void FakeMiner::on(const std::string& command, FakeStep step) { on_sequence(command, {std::move(step)}); }

void FakeMiner::on_sequence(const std::string& command, std::vector<FakeStep> steps) {
    std::scoped_lock lock(mutex_);
    // Replaces the earlier script with any steps it had left. An empty list makes the command fall
    // back to fallback_.
    script_[command] = std::move(steps);
}

void FakeMiner::otherwise(FakeStep step) {
    std::scoped_lock lock(mutex_);
    fallback_ = std::move(step);
}

void FakeMiner::on_writes(FakeStep step) {
    std::scoped_lock lock(mutex_);
    write_step_ = std::move(step);
}

bool FakeMiner::is_write(const std::string& command) {
    for (const char* prefix : {"ascset|0,fan-spd,", "ascset|0,workmode,", "ascset|0,frequency,", "ascset|0,ledset,",
                               "ascset|0,audio,", "ascset|0,setpool,", "setpool|"})
        if (command.starts_with(prefix)) return true;
    return false;
}

// Logs the command and wakes waiters before choosing, so a test sees a command arrive even when
// its answer is delayed or silent. The write step comes first, then the command's script, then the
// fallback.
FakeStep FakeMiner::step_for(const std::string& command) {
    std::scoped_lock lock(mutex_);
    commands_.push_back(command);
    received_.notify_all();
    if (write_step_ && is_write(command)) return *write_step_;
    auto it = script_.find(command);
    if (it == script_.end() || it->second.empty()) return fallback_;
    FakeStep step = it->second.front();
    // The last step is kept: with steps A and B, successive connections get A, B, B and so on.
    if (it->second.size() > 1) it->second.erase(it->second.begin());
    return step;
}

std::vector<std::string> FakeMiner::writes() const {
    std::vector<std::string> out;
    // commands() returns a copy made under the lock, so moving strings out of it leaves the log
    // intact.
    for (std::string& command : commands())
        if (is_write(command)) out.push_back(std::move(command));
    return out;
}

bool FakeMiner::wait_for_writes(std::size_t count, std::chrono::milliseconds real_timeout) const {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping, so writes that came earlier count too. The wait
    // releases mutex_ meanwhile, which lets step_for log new commands.
    return received_.wait_for(lock, real_timeout, [&] {
        return static_cast<std::size_t>(std::count_if(commands_.begin(), commands_.end(), is_write)) >= count;
    });
}

bool FakeMiner::wait_for_command(const std::string& command, std::size_t count,
                                 std::chrono::milliseconds real_timeout) const {
    std::unique_lock lock(mutex_);
    return received_.wait_for(lock, real_timeout, [&] {
        return static_cast<std::size_t>(std::count(commands_.begin(), commands_.end(), command)) >= count;
    });
}

void FakeMiner::opened() {
    std::scoped_lock lock(mutex_);
    ++connections_;
    ++open_;
    if (open_ > peak_open_) peak_open_ = open_;
}

void FakeMiner::closed() {
    std::scoped_lock lock(mutex_);
    --open_;
}

std::vector<std::string> FakeMiner::commands() const {
    std::scoped_lock lock(mutex_);
    return commands_;
}

int FakeMiner::connections() const {
    std::scoped_lock lock(mutex_);
    return connections_;
}

int FakeMiner::peak_open_connections() const {
    std::scoped_lock lock(mutex_);
    return peak_open_;
}

int FakeMiner::unused_port() {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    // The acceptor's destructor frees the port on return; nothing reserves it after that.
    return acceptor.local_endpoint().port();
}

}  // namespace quillmont::test
