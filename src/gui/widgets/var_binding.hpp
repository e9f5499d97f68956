#pragma once
// Binds a widget to a window variable. The widget shows the variable's value at once and
// on every write; a user edit (`user_edit`, from the widget's edit signal) writes the
// variable without being written back into the widget. The binding is a child of the
// widget and ends with it, leaving no observer behind. UI thread only.

#include <functional>
#include <utility>

#include <QLineEdit>
#include <QObject>
#include <QWidget>

#include "desktop/shell/failure_log.hpp"
#include "desktop/widgets/var.hpp"

namespace quillmont::gui {

template <class T>
class VarBinding final : public QObject {
public:
    VarBinding(QWidget* widget, desktop::Var<T>& var, std::function<void(const T&)> show)
        : QObject(widget), var_(var), show_(std::move(show)) {
        show_(var_.get());
        subscription_ = var_.observe([this](const T& value) {
            if (!editing_) show_(value);
        });
    }

    void user_edit(T value) noexcept {
        editing_ = true;
        try {
            var_.set(std::move(value));
        } catch (...) {
            // Nothing may leave a Qt slot.
            desktop::log_current_failure("ui edit");
        }
        editing_ = false;
    }

private:
    desktop::Var<T>& var_;
    std::function<void(const T&)> show_;
    desktop::Subscription subscription_;
    bool editing_ = false;
};

// An entry whose text is the variable's.
VarBinding<std::string>* bind_line_edit(QLineEdit* edit, desktop::TextVar& var);

}  // namespace quillmont::gui
