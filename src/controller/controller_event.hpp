#pragma once
// What a control service tells the window: an event name and a map of plain values.

#include <string>

#include "common/bounded_queue.hpp"
#include "common/json.hpp"

namespace quillmont {

struct ControllerEvent {
    std::string name;
    Json payload = Json::object();
};

using EventQueue = BoundedQueue<ControllerEvent>;

}  // namespace quillmont
