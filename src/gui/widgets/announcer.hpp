#pragma once
// What the window says by voice without moving the focus: a widget a screen reader takes
// for a notification, which appears with each new text and so is read out ("notification"
// and the text). It shows nothing and takes no room, no input and no focus. UI thread only.

#include <string_view>

#include <QWidget>

namespace quillmont::gui {

class Announcer final : public QWidget {
    Q_OBJECT
public:
    explicit Announcer(QWidget* parent);

    // Reads the text out: the notification's name, shown anew.
    void announce(std::string_view text);
};

}  // namespace quillmont::gui
