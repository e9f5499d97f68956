// The API scan, the LED and speaker actions, and the rebuild after a theme or size change.
#include "gui/main_window.hpp"

namespace quillmont::gui {

void VuzizoControllerApp::scan_api() {}
void VuzizoControllerApp::apply_led() {}
void VuzizoControllerApp::test_miner_sound() {}
void VuzizoControllerApp::schedule_appearance_apply() {}
void VuzizoControllerApp::apply_appearance_change() {}

}  // namespace quillmont::gui
