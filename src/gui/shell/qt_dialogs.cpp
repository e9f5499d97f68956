#include "gui/shell/qt_dialogs.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QUrl>

namespace quillmont::gui {

namespace {
QString qt_text(const std::string& text) { return QString::fromStdString(text); }
}  // namespace

std::string QtDialogs::open_file(const std::string& title, const std::string& initial_dir,
                                 const std::vector<desktop::FileFilter>& filters) {
    return QFileDialog::getOpenFileName(parent_, qt_text(title), qt_text(initial_dir),
                                        qt_text(desktop::file_dialog_filter(filters)))
        .toStdString();
}

std::string QtDialogs::choose_folder(const std::string& title, const std::string& initial_dir) {
    return QFileDialog::getExistingDirectory(parent_, qt_text(title), qt_text(initial_dir)).toStdString();
}

bool QtDialogs::ask_yes_no(const std::string& title, const std::string& text) {
    return QMessageBox::question(parent_, qt_text(title), qt_text(text), QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

void QtDialogs::show_message(const std::string& title, const std::string& text) {
    QMessageBox box(QMessageBox::Information, qt_text(title), qt_text(text), QMessageBox::Ok, parent_);
    // Nobody can press its button on the offscreen platform (tests, headless smoke runs): the
    // box is shown, drawn once and gone.
    if (QGuiApplication::platformName() == QStringLiteral("offscreen")) {
        box.show();
        QCoreApplication::processEvents();
        return;
    }
    box.exec();
}

bool QtDialogs::open_url(const std::string& url) { return QDesktopServices::openUrl(QUrl(qt_text(url))); }

}  // namespace quillmont::gui
