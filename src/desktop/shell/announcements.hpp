#pragma once
// What the window reads out to a screen reader of its own accord: the changes it otherwise
// tells by sight alone (the connection's state in the header and the card, a watchdog
// danger by the watchdog tile, the red "Settings not saved" line) and the answers to the
// owner's acts (the console lines and card texts a press brings). Each is read once, when it
// changes, never again while it stays; what changes in one pass of the event loop is read
// together. Qt-free; UI thread only.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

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

// `text` said of one fleet miner: "rig-two: Watchdog Critical: ..."; the text as it is
// without a name.
std::string of_miner(std::string_view miner, std::string_view text);

// The texts of one window log record to be told as an answer: its message when the record
// reports on an owner's act (its "act") and is not a debugging detail; nothing else.
std::optional<std::string> answer_text(const Json& record);

// The texts to be read out in one pass, in the order told, joined into the one text a reader
// reads out at the end of the pass.
class AnnouncementQueue {
public:
    // Adds `text`. A text told before in the pass under the same non-empty `key` gives way
    // to it: a state that changed twice in a pass is told as it ends.
    void add(std::string text, std::string_view key = {});
    bool empty() const { return texts_.empty(); }
    // The texts, each closed by a full stop unless it ends in one (or "!" or "?"), joined by
    // a blank; empty when there are none. The queue is empty afterwards.
    std::string take();

private:
    struct Told {
        std::string key;
        std::string text;
    };
    std::vector<Told> texts_;
};

}  // namespace quillmont::desktop
