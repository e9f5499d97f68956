// Windows branch: a Windows program is asked to stop through its windows (the close button,
// the end of a session), which the window's own close already handles; there is nothing to
// watch here.
#include "platform/termination_signals.hpp"

namespace quillmont::platform {

std::optional<int> watch_termination_signals() { return std::nullopt; }

std::optional<int> take_termination_signal([[maybe_unused]] int descriptor) noexcept { return std::nullopt; }

std::string termination_signal_name(int signal_number) { return "signal " + std::to_string(signal_number); }

}  // namespace quillmont::platform
