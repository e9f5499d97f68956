/*
 * Ties a QSlider's whole-number positions to a variable of type double, with SliderRange
 * converting both ways. A change of the variable comes in through the binding, which moves the
 * knob with showing_ raised; a move of the knob goes out through user_moved to the variable and
 * then to the command. The flag keeps the first path from setting off the second.
 */
#include "gui/widgets/slider.hpp"

#include <algorithm>
#include <cmath>

#include "desktop/shell/failure_log.hpp"
#include "gui/widgets/accessibility.hpp"
#include "gui/widgets/var_binding.hpp"
#include "gui/widgets/wheel_guard.hpp"

namespace quillmont::gui {

namespace {

QString slider_sheet(const Style& style) {
    const desktop::Palette& c = style.colors();
    const int groove = std::max(4, style.px(6));
    const int knob = std::max(12, style.px(18));
    // The handle's negative margin lets it overhang the thinner groove: with a groove of 6 and a
    // knob of 18 it is -6 above and below, and the radius of 9 makes the knob round.
    return QStringLiteral(
               "QSlider { background: transparent; }"
               " QSlider::groove:horizontal { height: %1px; background: %2; border-radius: %3px; }"
               " QSlider::sub-page:horizontal { background: %4; border-radius: %3px; }"
               " QSlider::add-page:horizontal { background: %2; border-radius: %3px; }"
               " QSlider::handle:horizontal { background: %4; width: %5px; margin: -%6px 0; border-radius: %7px; }"
               " QSlider::handle:horizontal:hover { background: %8; }")
        .arg(groove)
        .arg(qt_color(c.tile_border).name())
        .arg(groove / 2)
        .arg(qt_color(c.accent).name())
        .arg(knob)
        .arg((knob - groove) / 2)
        .arg(knob / 2)
        .arg(qt_color(c.accent_hover).name());
}

}  // namespace

double SliderRange::value_of(int index) const { return from + (to - from) * index / steps; }

int SliderRange::step_of(double value) const {
    // NaN and infinity become step 0, since converting them to int is undefined; the clamp below
    // comes before the cast for the same reason. From 0 to 1 in 4 steps, 0.3 gives 1.2 and so step
    // 1, whose value is 0.25.
    if (!std::isfinite(value)) return 0;
    const double position = std::nearbyint((value - from) / (to - from) * steps);
    return static_cast<int>(std::clamp(position, 0.0, static_cast<double>(steps)));
}

Slider::Slider(QWidget* parent, desktop::DoubleVar& var, SliderRange range, const Style& style, Command command)
    : QSlider(Qt::Horizontal, parent), range_(range), command_(std::move(command)) {
    install_accessibility();
    setRange(0, range_.steps);
    setSingleStep(1);
    // A range of fewer than 10 steps would divide to 0 and leave the page keys without effect.
    setPageStep(std::max(1, range_.steps / 10));
    setStyleSheet(slider_sheet(style));
    setFixedHeight(std::max(16, style.px(22)));
    setAttribute(Qt::WA_Hover, true);
    scroll_past_unless_focused(this);
    binding_ = new VarBinding<double>(this, var, [this](double value) {
        showing_ = true;
        setValue(range_.step_of(value));
        showing_ = false;
    });
    // Connected after the binding is stored, because user_moved uses binding_.
    connect(this, &QSlider::valueChanged, this, [this](int position) { user_moved(position); });
}

void Slider::user_moved(int position) {
    // setValue emits valueChanged before it returns; without this check a variable set to 0.3
    // would be overwritten with its step's 0.25.
    if (showing_) return;
    const double value = range_.value_of(position);
    binding_->user_edit(value);
    if (!command_) return;
    try {
        command_(value);
    } catch (...) {
        // Nothing may leave a Qt slot.
        desktop::log_current_failure("slider move");
    }
}

}  // namespace quillmont::gui
