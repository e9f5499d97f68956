#pragma once
// A check box bound to a boolean variable: it shows the variable's state and writes every
// click into it. UI thread only.

#include <string_view>

#include <QCheckBox>

#include "desktop/var.hpp"
#include "gui/style.hpp"

namespace quillmont::gui {

class CheckBox final : public QCheckBox {
    Q_OBJECT
public:
    CheckBox(QWidget* parent, std::string_view text, desktop::BoolVar& var, const Style& style);
};

}  // namespace quillmont::gui
