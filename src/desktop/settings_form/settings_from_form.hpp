#pragma once
// The settings form read back into a record: one table row per settings field, naming the
// form variable it comes from and the rule that turns the variable's value into the field's
// plain value. The rows run in a fixed order, and every row that cannot be converted is
// reported in that order. The same table tells which variables the autosave watches. Pure
// functions over the window's variables; UI thread only, as the variables are.

#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.hpp"
#include "desktop/fleet/fleet_labels.hpp"
#include "desktop/settings_form/form_vars.hpp"
#include "foundation/settings.hpp"

namespace quillmont::desktop {

enum class FormRule {
    text,           // the text unchanged; the record's own rules trim or normalise it
    trimmed,        // the text without blanks at both ends
    flag,           // the check box's truth value
    integer,        // the whole text as a decimal integer, blanks around it allowed
    number,         // the whole text as a decimal number, blanks around it allowed
    temperature,    // a number as `number` reads it, its unit "C" allowed after it
    first_number,   // the first number of a label, or the slider's value
    first_int,      // first_number rounded half to even
    csv_prefix,     // the list before " - " of a sweep label
    hour,           // an hour label ("7 PM") as 0..23
    hue,            // the slider's value rounded half to even
    carried_over,   // the current record's value: the form has no control for it
    fleet_id,       // the miner id of the primary view label, or empty text
    fleet_entries,  // the window's fleet list, each entry as its map of plain values
};

struct FormRow {
    std::string_view field;
    FormRule rule;
    // The variable read; none for the rules that read no variable.
    std::variant<std::monostate, TextVar FormVars::*, BoolVar FormVars::*, DoubleVar FormVars::*> var;
};

// Every row, in the order the form is converted.
std::span<const FormRow> settings_form_rows();

// What a form save reads besides the variables.
struct FormContext {
    const AppSettings& current;
    const std::vector<FleetMinerConfig>& fleet_profiles;
    const FleetChoiceMap& fleet_choice_map;
};

// The temperature a typed entry holds: the whole text, blanks around it allowed, as a
// decimal number with a point, optionally followed by "C" ("81.5", "81.5 C"); none for any
// other text, "81,7" among them, which would otherwise read as 81.
std::optional<double> typed_temperature(std::string_view text);

// The map of plain values the form describes, row by row. Every row that cannot be
// converted is named, each as "<field>: <reason>", with the record's own findings on the
// other fields, in one std::invalid_argument: a form with two wrong fields names both.
Json settings_form_map(const FormVars& form, const FormContext& context);
// The record validated from settings_form_map; throws its conversion error or the
// settings validation error. Changes nothing.
AppSettings settings_from_form(const FormVars& form, const FormContext& context);

// One form variable of any kind.
using AnyFormVar = std::variant<TextVar*, BoolVar*, DoubleVar*>;
// The variables whose edits arm the autosave, in the order the variables are made: every
// variable the form reads except the miner admin password, whose value simply goes with
// the next save of any kind.
std::vector<AnyFormVar> autosave_variables(FormVars& form);

// A settings file the start could not read, read since: every variable the form reads that
// still holds the value `start` gave it takes the one `file` gives; what the owner changed
// in the meantime stays as it is.
void adopt_file_values(FormVars& form, const VarSources& start, const VarSources& file);

}  // namespace quillmont::desktop
