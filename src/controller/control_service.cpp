/*
 * Packs a command into an operation that posts a copy of it at each call.
 */
#include "controller/control_service.hpp"

#include <utility>

namespace quillmont {

ServiceOperation posting(ServiceCommand command) {
    return [command = std::move(command)](ControlService& service) { service.post(command); };
}

}  // namespace quillmont
