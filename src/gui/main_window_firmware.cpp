// The Firmware Tools card.
#include "gui/main_window.hpp"

#include "gui/card.hpp"

namespace quillmont::gui {

Card* VuzizoControllerApp::build_firmware_card(QWidget* parent) { return card(parent, "Firmware Tools"); }

}  // namespace quillmont::gui
