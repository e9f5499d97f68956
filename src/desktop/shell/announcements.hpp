#pragma once
// What the window reads out to a screen reader of its own accord: the changes it otherwise
// tells by sight alone (the connection's state in the header and the card, a watchdog
// danger by the watchdog tile, the red "Settings not saved" line). Each is read once, when it
// changes, never again while it stays. Qt-free; UI thread only.

#include <optional>
#include <string>
#include <string_view>

namespace quillmont::desktop {

// Whether a watchdog state (the part of the watchdog tile before ": ") is one in which the
// watchdog acts on the miner or calls for the owner: "Critical", "Emergency", "Predictive
// guard", "Command guard", "Offline guard".
bool watchdog_danger(std::string_view state);

class Announcements {
public:
    // The connection's state text ("Connecting", "Connected", "Offline", ...) and the address
    // in use ("127.0.0.1:4028", empty for none): "Connected to 127.0.0.1:4028" (and
    // "Connecting to ...") or the state as it is, when it differs from the last one told.
    std::optional<std::string> connection(std::string_view state, std::string_view address);
    // The watchdog tile's text: "Watchdog " and the text, when a danger begins, changes to
    // another danger, or ends.
    std::optional<std::string> watchdog(std::string_view tile);
    // The settings line: its text when it shows a new one; nothing when it goes.
    std::optional<std::string> settings_line(std::string_view line);

private:
    std::string connection_;
    std::string danger_;  // the state of the danger told, empty while there is none
    std::string settings_line_;
};

}  // namespace quillmont::desktop
