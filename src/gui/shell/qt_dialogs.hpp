#pragma once
// The dialogs on Qt: file and folder pickers, a yes/no question, the default browser.
// UI thread only; each dialog is modal to the window (or stands alone without one).
//
// Every dialog is Qt's own widget dialog, never the platform's native one, so that it
// draws with the window's theme (the application palette, and the window's style sheet
// for a dialog it parents); the make_* functions build them as the methods open them.

#include <memory>
#include <string>
#include <vector>

#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "desktop/shell/dialogs.hpp"

namespace quillmont::gui {

std::unique_ptr<QFileDialog> make_open_file_dialog(QWidget* parent, const std::string& title,
                                                   const std::string& initial_dir,
                                                   const std::vector<desktop::FileFilter>& filters);
std::unique_ptr<QFileDialog> make_folder_dialog(QWidget* parent, const std::string& title,
                                                const std::string& initial_dir);
// Yes and No, Yes the default.
std::unique_ptr<QMessageBox> make_question_box(QWidget* parent, const std::string& title, const std::string& text);
// One OK button.
std::unique_ptr<QMessageBox> make_message_box(QWidget* parent, const std::string& title, const std::string& text);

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
