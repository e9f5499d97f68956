#pragma once
// The few dialogs the window opens: open a file, choose a folder, confirm a risky step, a
// message to read, and the default web browser. Behind this interface so tests answer them
// themselves. UI thread only.

#include <string>
#include <vector>

namespace quillmont::desktop {

// One entry of an open-file dialog's type list: a label and blank-separated patterns
// ("KDIMG images", "*.kdimg *.kdimg.gz"); "*.*" stands for every file.
struct FileFilter {
    std::string label;
    std::string patterns;
    friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // The chosen path; empty text when cancelled.
    virtual std::string open_file(const std::string& title, const std::string& initial_dir,
                                  const std::vector<FileFilter>& filters) = 0;
    // The chosen folder; empty text when cancelled.
    virtual std::string choose_folder(const std::string& title, const std::string& initial_dir) = 0;
    virtual bool ask_yes_no(const std::string& title, const std::string& text) = 0;
    // Shows `text` until the user has read it; where nobody can answer (the offscreen
    // platform) it returns at once.
    virtual void show_message(const std::string& title, const std::string& text) = 0;
    // Opens the address in the default browser; false when none could be started.
    virtual bool open_url(const std::string& url) = 0;
};

// The filter text of a file dialog ("KDIMG images (*.kdimg *.kdimg.gz);;All files (*)"),
// with "*.*" written as "*" so that it also lists files without an extension.
std::string file_dialog_filter(const std::vector<FileFilter>& filters);

}  // namespace quillmont::desktop
