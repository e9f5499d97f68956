#pragma once
// What the window says while its settings cannot be saved: the reason of the latest failed
// save, the sidebar line that keeps showing it, and whether a failure is news worth a log
// line (a quiet save that fails as the save before it did adds nothing to the log). Qt-free;
// UI thread only.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace quillmont::desktop {

// A failed save's error as one line for the log and the sidebar: the settings validation
// error's findings ("<field>: <message>", or a record rule's message alone) joined by "; ",
// without the error's count-and-record header; any other error's text with its lines
// joined the same way.
std::string settings_error_reason(const std::exception& error);

// The line's text for a reason.
std::string settings_not_saved_line(std::string_view reason);

class UnsavedSettings {
public:
    // A save failed for `reason` (or the settings are known not to be savable): the line shows
    // it from now on. True when the save before did not fail for the same reason.
    bool failed(std::string reason);
    // A save went through: the line goes, and the next failure is news again.
    void saved();

    const std::optional<std::string>& reason() const { return reason_; }
    // The sidebar line; empty while nothing is unsaved.
    std::string line() const;

private:
    std::optional<std::string> reason_;
};

}  // namespace quillmont::desktop
