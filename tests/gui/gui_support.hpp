#pragma once
// Helpers of the GUI tests: screenshots for a person to look at, and running the event
// loop until something happened.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

class QWidget;

namespace quillmont::test {

// Saves what the widget shows as build/screenshots/<name>.png.
std::filesystem::path save_screenshot(QWidget& widget, const std::string& name);
// Processes events until `done` holds or `limit` passed; whether it holds.
bool process_events_until(const std::function<bool()>& done,
                          std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace quillmont::test
