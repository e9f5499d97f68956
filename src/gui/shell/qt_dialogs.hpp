#pragma once
// The dialogs on Qt: file and folder pickers, a yes/no question, the default browser.
// UI thread only; each dialog is modal to the window (or stands alone without one).

#include <QPointer>
#include <QWidget>

#include "desktop/shell/dialogs.hpp"

namespace quillmont::gui {

class QtDialogs final : public desktop::Dialogs {
public:
    explicit QtDialogs(QWidget* parent) : parent_(parent) {}

    std::string open_file(const std::string& title, const std::string& initial_dir,
                          const std::vector<desktop::FileFilter>& filters) override;
    std::string choose_folder(const std::string& title, const std::string& initial_dir) override;
    bool ask_yes_no(const std::string& title, const std::string& text) override;
    void show_message(const std::string& title, const std::string& text) override;
    bool open_url(const std::string& url) override;

private:
    QPointer<QWidget> parent_;
};

}  // namespace quillmont::gui
