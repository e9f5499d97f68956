/*
 * Notes every dialog request in `calls` before answering it, so a request with no prepared answer
 * is still on record. The three questions take the oldest answer left in their own queue, while
 * `open_url` gives the same `url_opens` each time.
 */
#include "support/recording_dialogs.hpp"

#include <utility>

namespace quillmont::desktop {

namespace {

// Each answer serves one call: with "a" and "b" queued, three calls give "a", "b" and then `none`.
// The empty check must come first, as `front()` on an empty deque is undefined.
template <class T>
T take_front(std::deque<T>& answers, T none) {
    if (answers.empty()) return none;
    T answer = std::move(answers.front());
    answers.pop_front();
    return answer;
}

}  // namespace

std::string RecordingDialogs::open_file(const std::string& title, const std::string& initial_dir,
                                        const std::vector<FileFilter>& filters) {
    calls.push_back({"open_file", title, initial_dir, filters});
    return take_front(file_answers, std::string());
}

std::string RecordingDialogs::choose_folder(const std::string& title, const std::string& initial_dir) {
    calls.push_back({"choose_folder", title, initial_dir, {}});
    return take_front(folder_answers, std::string());
}

bool RecordingDialogs::ask_yes_no(const std::string& title, const std::string& text) {
    calls.push_back({"ask_yes_no", title, text, {}});
    return take_front(yes_no_answers, false);
}

void RecordingDialogs::show_message(const std::string& title, const std::string& text) {
    calls.push_back({"show_message", title, text, {}});
}

bool RecordingDialogs::open_url(const std::string& url) {
    calls.push_back({"open_url", "", url, {}});
    return url_opens;
}

}  // namespace quillmont::desktop
