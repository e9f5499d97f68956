#pragma once
// The sidebar's two slider controls, built into a card's grid: the target-temperature block
// (caption, small entry and slider in one grid row) and a fan slider (caption over slider,
// two grid rows). They bind to the window's variables and call its handlers; they keep no
// state of their own. UI thread only.

#include <functional>

#include "desktop/widgets/var.hpp"
#include "gui/widgets/slider.hpp"

namespace quillmont::gui {

class Card;

struct TargetTemperatureVars {
    desktop::TextVar& entry;
    desktop::DoubleVar& slider;
    desktop::TextVar& caption;
};

// Object names: "target_caption", "target_entry", "target_slider".
void build_target_temperature_control(Card& card, int row, const TargetTemperatureVars& vars,
                                      Slider::Command slider_moved);
// `moved` runs after every move of the slider by the user.
void build_fan_slider(Card& card, desktop::TextVar& caption, desktop::DoubleVar& var, int row,
                      std::function<void()> moved);

}  // namespace quillmont::gui
