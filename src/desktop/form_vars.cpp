#include "desktop/form_vars.hpp"

#include "desktop/formatters.hpp"
#include "presets.hpp"
#include "settings.hpp"

namespace quillmont::desktop {

FormVars::FormVars(const AppSettings& settings)
    : target_var(format_temperature_entry(settings.target_temperature)),
      target_slider_var(settings.target_temperature),
      minimum_fan_var(settings.minimum_fan),
      maximum_fan_var(settings.maximum_fan),
      emergency_fan_var(settings.emergency_fan),
      startup_fan_var(settings.startup_fan),
      frequency_base_var(frequency_choice(settings.frequency_base_mhz)) {}

}  // namespace quillmont::desktop
