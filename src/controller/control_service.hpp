#pragma once
// What the window and the fleet service may ask of a control service, whichever kind runs:
// one miner's service or the fleet's. Every operation may be called from any thread, before
// or after start; each but wait_finished returns at once and never waits for the service
// thread or a miner.

#include <chrono>
#include <functional>

#include "controller/service_command.hpp"

namespace quillmont {

class ControlService {
public:
    virtual ~ControlService() = default;
    // Starts the service thread; later calls do nothing.
    virtual void start() = 0;
    // Final: from here on the service sends nothing more to a miner and its thread ends.
    virtual void request_stop() = 0;
    // Queues the command for the service thread, which runs commands in the order posted.
    virtual void post(ServiceCommand command) = 0;
    // Waits in real time, at most `real_timeout`, until after request_stop every thread the
    // service started (its own, its children's, its effect workers) has ended; true when
    // they have or none was started. Only for the end of the process, so that what the
    // service still logs comes before the application's last line; nothing in normal
    // operation waits for a service. A service without threads of its own has nothing to
    // wait for.
    virtual bool wait_finished(std::chrono::milliseconds /*real_timeout*/) const { return true; }
    // The process ends without waiting any longer for a service whose wait_finished ran
    // out: each service thread still running writes its stop line now, once, so that the
    // log tells of its end however far its thread got. After request_stop only.
    virtual void note_end_of_process() {}
};

// Something to do with whichever service is running.
using ServiceOperation = std::function<void(ControlService&)>;

// The operation that posts `command` to the service it is given.
ServiceOperation posting(ServiceCommand command);

}  // namespace quillmont
