// Snapshots onto the dashboard, log records into the console.
#include "gui/main_window.hpp"

namespace quillmont::gui {

void VuzizoControllerApp::apply_snapshot(const Json&) {}

void VuzizoControllerApp::append_log_batch(const std::vector<Json>&) {}

}  // namespace quillmont::gui
