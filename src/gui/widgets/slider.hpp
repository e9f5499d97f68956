#pragma once
// A horizontal slider over a number variable, from `from` to `to` in `steps` equal steps.
// The knob shows the step nearest the variable's value while the variable keeps its exact
// value; a move by the user writes the step's value into the variable, then calls the
// command with it; a write from code only moves the knob. UI thread only.

#include <functional>

#include <QSlider>

#include "desktop/widgets/var.hpp"
#include "gui/widgets/style.hpp"

namespace quillmont::gui {

template <class T>
class VarBinding;

struct SliderRange {
    double from = 0.0;
    double to = 1.0;
    int steps = 1;
    // The value of step `index`, and the step nearest `value` (clamped to the range).
    double value_of(int index) const;
    int step_of(double value) const;
};

class Slider final : public QSlider {
    Q_OBJECT
public:
    using Command = std::function<void(double)>;

    Slider(QWidget* parent, desktop::DoubleVar& var, SliderRange range, const Style& style, Command command = {});

    const SliderRange& range() const { return range_; }

private:
    void user_moved(int position);

    SliderRange range_;
    Command command_;
    VarBinding<double>* binding_;
    bool showing_ = false;
};

}  // namespace quillmont::gui
