#pragma once
// What the window says by voice without moving the focus. Texts told in one pass of the event
// loop are read out together at its end, as one new notification: a widget a screen reader
// takes for a notification and reads as it appears ("notification" and the text). It shows
// nothing and takes no room, no input and no focus, and it is hidden again in the next pass,
// so a review of the window never meets an old one. Each text has a notification of its own,
// kept (hidden) a while after, so a reader that comes to it late still finds it and its text.
// UI thread only.

#include <deque>
#include <string>
#include <string_view>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "desktop/shell/announcements.hpp"

namespace quillmont::gui {

class Announcer final : public QObject {
    Q_OBJECT
public:
    // The notifications are children of `host`, which outlives the announcer.
    explicit Announcer(QWidget* host);

    // Reads `text` out at the end of this pass, after what was told before it in the pass;
    // a text of the same non-empty `key` told before in the pass gives way to it.
    void announce(std::string text, std::string_view key = {});
    // The notifications kept, oldest first; the last is the newest.
    const std::deque<QPointer<QWidget>>& notifications() const { return notifications_; }

    // How many notifications are kept after they were read out.
    static constexpr std::size_t KEPT = 8;

private:
    void read_out();
    void hide_shown();

    QPointer<QWidget> host_;
    desktop::AnnouncementQueue queue_;
    bool reading_pending_ = false;
    std::deque<QPointer<QWidget>> notifications_;
};

}  // namespace quillmont::gui
