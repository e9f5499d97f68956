#include "gui/shell/qt_dialogs.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QUrl>

namespace quillmont::gui {

namespace {

QString qt_text(const std::string& text) { return QString::fromStdString(text); }

// Once a dialog has closed, its window is the active one again with the focus where it was,
// whatever key closed the dialog: a window manager (or none) may leave the keyboard focus
// nowhere when a dialog goes, and only the mouse would bring it back.
class FocusReturn {
public:
    explicit FocusReturn(QWidget* parent)
        : window_(parent != nullptr ? parent->window() : nullptr), focus_(QApplication::focusWidget()) {}
    FocusReturn(const FocusReturn&) = delete;
    FocusReturn& operator=(const FocusReturn&) = delete;
    ~FocusReturn() {
        if (!window_ || !window_->isVisible()) return;
        window_->activateWindow();
        if (focus_ && window_->isAncestorOf(focus_) && focus_->isVisible())
            focus_->setFocus(Qt::ActiveWindowFocusReason);
    }

private:
    QPointer<QWidget> window_;
    QPointer<QWidget> focus_;
};

// Every list the dialog opened closes the moment the dialog hides. The file dialog's name field
// opens its list of completions as one types, and Return there closes the dialog under the
// open list. While a list is open Qt drops window activations, among them the window manager's
// activation of the window below as the dialog goes; Qt counts that window as focused all the
// same, so no later request activates it: it stays inactive, no key reaches its controls and a
// screen reader hears of no focus, until the mouse brings it back.
class PopupsClosedWithDialog final : public QObject {
public:
    explicit PopupsClosedWithDialog(QWidget& dialog) : dialog_(&dialog) { dialog.installEventFilter(this); }
    PopupsClosedWithDialog(const PopupsClosedWithDialog&) = delete;
    PopupsClosedWithDialog& operator=(const PopupsClosedWithDialog&) = delete;
    ~PopupsClosedWithDialog() override {
        if (dialog_) dialog_->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == dialog_ && event->type() == QEvent::Hide) {
            // Each hide closes the top list; one that stays open (it cannot) ends the loop.
            while (QWidget* popup = QApplication::activePopupWidget()) {
                popup->hide();
                if (QApplication::activePopupWidget() == popup) break;
            }
        }
        return false;
    }

private:
    QPointer<QWidget> dialog_;
};

// Runs the dialog until it is answered. A window closed meanwhile (by the system: the user
// cannot reach it) takes its dialog down with it; that counts as cancelled, and the dialog
// is not deleted twice.
template <typename Dialog>
int run_modal(std::unique_ptr<Dialog>& dialog) {
    const QPointer<Dialog> alive(dialog.get());
    const FocusReturn focus_return(dialog->parentWidget());
    const PopupsClosedWithDialog popups_closed(*dialog);
    const int result = dialog->exec();
    if (alive) return result;
    static_cast<void>(dialog.release());
    return QDialog::Rejected;
}

// The first chosen path; empty text when the dialog was cancelled.
std::string chosen_path(std::unique_ptr<QFileDialog> dialog) {
    if (run_modal(dialog) != QDialog::Accepted) return {};
    const QStringList chosen = dialog->selectedFiles();
    return chosen.isEmpty() ? std::string() : chosen.front().toStdString();
}

std::unique_ptr<QFileDialog> make_file_dialog(QWidget* parent, const std::string& title, const std::string& initial_dir,
                                              const QString& filter) {
    auto dialog = std::make_unique<QFileDialog>(parent, qt_text(title), qt_text(initial_dir), filter);
    // A native dialog draws in the desktop's colours, not the theme's.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    return dialog;
}

}  // namespace

std::unique_ptr<QFileDialog> make_open_file_dialog(QWidget* parent, const std::string& title,
                                                   const std::string& initial_dir,
                                                   const std::vector<desktop::FileFilter>& filters) {
    auto dialog = make_file_dialog(parent, title, initial_dir, qt_text(desktop::file_dialog_filter(filters)));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    return dialog;
}

std::unique_ptr<QFileDialog> make_folder_dialog(QWidget* parent, const std::string& title,
                                                const std::string& initial_dir) {
    auto dialog = make_file_dialog(parent, title, initial_dir, QString());
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    return dialog;
}

std::unique_ptr<QMessageBox> make_question_box(QWidget* parent, const std::string& title, const std::string& text) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Question, qt_text(title), qt_text(text),
                                             QMessageBox::Yes | QMessageBox::No, parent);
    box->setDefaultButton(QMessageBox::Yes);
    return box;
}

std::unique_ptr<QMessageBox> make_message_box(QWidget* parent, const std::string& title, const std::string& text) {
    return std::make_unique<QMessageBox>(QMessageBox::Information, qt_text(title), qt_text(text), QMessageBox::Ok,
                                         parent);
}

std::string QtDialogs::open_file(const std::string& title, const std::string& initial_dir,
                                 const std::vector<desktop::FileFilter>& filters) {
    return chosen_path(make_open_file_dialog(parent_, title, initial_dir, filters));
}

std::string QtDialogs::choose_folder(const std::string& title, const std::string& initial_dir) {
    return chosen_path(make_folder_dialog(parent_, title, initial_dir));
}

bool QtDialogs::ask_yes_no(const std::string& title, const std::string& text) {
    std::unique_ptr<QMessageBox> box = make_question_box(parent_, title, text);
    return run_modal(box) == QMessageBox::Yes;
}

void QtDialogs::show_message(const std::string& title, const std::string& text) {
    std::unique_ptr<QMessageBox> box = make_message_box(parent_, title, text);
    // Nobody can press its button on the offscreen platform (tests, headless smoke runs): the
    // box is shown, drawn once and gone.
    if (QGuiApplication::platformName() == QStringLiteral("offscreen")) {
        box->show();
        QCoreApplication::processEvents();
        return;
    }
    run_modal(box);
}

bool QtDialogs::open_url(const std::string& url) { return QDesktopServices::openUrl(QUrl(qt_text(url))); }

}  // namespace quillmont::gui
