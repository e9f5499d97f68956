#pragma once
// The UI dispatcher on Qt: a posted call becomes a queued call on the window's object,
// run by the event loop of the thread that made the dispatcher. The window closes it in
// its destructor, before its object goes.

#include <QObject>
#include <QThread>

#include "desktop/shell/ui_dispatcher.hpp"

namespace quillmont::gui {

class QtUiDispatcher final : public desktop::UiDispatcher {
public:
    // On the UI thread; `target` outlives the dispatcher's open time (close() before it goes).
    explicit QtUiDispatcher(QObject* target) : target_(target), ui_thread_(QThread::currentThread()) {}
    bool on_ui_thread() const override { return QThread::currentThread() == ui_thread_; }

protected:
    void enqueue(std::function<void()> call) override;

private:
    QObject* target_;
    QThread* ui_thread_;
};

}  // namespace quillmont::gui
