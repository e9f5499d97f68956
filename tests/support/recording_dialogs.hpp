#pragma once
// The window's dialogs answered by the test. UI thread (the test's) only.

#include <deque>
#include <string>
#include <vector>

#include "desktop/shell/dialogs.hpp"

namespace quillmont::desktop {

// Answers from queues filled by the test (an empty queue: cancelled, or "no") and keeps
// every call.
class RecordingDialogs final : public Dialogs {
public:
    struct Call {
        std::string kind;  // "open_file", "choose_folder", "ask_yes_no", "show_message", "open_url"
        std::string title;
        std::string detail;  // the initial folder, the question, the message or the address
        std::vector<FileFilter> filters;
    };

    std::string open_file(const std::string& title, const std::string& initial_dir,
                          const std::vector<FileFilter>& filters) override;
    std::string choose_folder(const std::string& title, const std::string& initial_dir) override;
    bool ask_yes_no(const std::string& title, const std::string& text) override;
    void show_message(const std::string& title, const std::string& text) override;
    bool open_url(const std::string& url) override;

    std::deque<std::string> file_answers;
    std::deque<std::string> folder_answers;
    std::deque<bool> yes_no_answers;
    // What open_url answers: false stands for a desktop that started no browser.
    bool url_opens = true;
    std::vector<Call> calls;
};

}  // namespace quillmont::desktop
