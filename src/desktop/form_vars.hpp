#pragma once
// The window's form variables: what the settings form's widgets, captions and status lines
// bind to, seeded once per window from the loaded settings. They belong to the window and
// outlive every rebuild of its widgets. UI thread only, as every window variable.

#include "desktop/var.hpp"

namespace quillmont {
struct AppSettings;
}

namespace quillmont::desktop {

struct FormVars {
    // Captions and status lines start empty: the window writes them once all exist.
    explicit FormVars(const AppSettings& settings);
    FormVars(const FormVars&) = delete;
    FormVars& operator=(const FormVars&) = delete;

    // The entry's text is what is saved; the slider only mirrors it.
    TextVar target_var;
    DoubleVar target_slider_var;
    TextVar target_label_var;

    DoubleVar minimum_fan_var;
    DoubleVar maximum_fan_var;
    DoubleVar emergency_fan_var;
    DoubleVar startup_fan_var;
    TextVar minimum_fan_label_var;
    TextVar maximum_fan_label_var;
    TextVar emergency_fan_label_var;
    TextVar startup_fan_label_var;

    TextVar frequency_base_var;
    TextVar frequency_status_var;
};

}  // namespace quillmont::desktop
