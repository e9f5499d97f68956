#include "gui/shell/qt_ui_dispatcher.hpp"

#include <utility>

#include <QMetaObject>

namespace quillmont::gui {

void QtUiDispatcher::enqueue(std::function<void()> call) {
    // Posting is thread-safe; the dispatcher's lock keeps `target_` alive until close().
    QMetaObject::invokeMethod(target_, std::move(call), Qt::QueuedConnection);
}

}  // namespace quillmont::gui
