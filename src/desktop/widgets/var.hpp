#pragma once
// A window variable: a value with synchronous change notification that widgets bind to,
// so the widget tree can be rebuilt without losing what it showed. UI thread only: a
// variable belongs to the thread that created it, and a write from any other thread
// throws std::logic_error (workers reach the window through the UI dispatcher instead).

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillmont::desktop {

namespace var_detail {

struct ObserverList {
    struct Entry {
        std::uint64_t id;
        std::function<void()> notify;
    };
    std::vector<std::shared_ptr<Entry>> entries;
    std::uint64_t next_id = 1;

    void remove(std::uint64_t id) {
        std::erase_if(entries, [id](const std::shared_ptr<Entry>& e) { return e->id == id; });
    }
};

}  // namespace var_detail

// Ends one observation when destroyed (or reset); outliving the variable is harmless.
class Subscription {
public:
    Subscription() = default;
    Subscription(std::weak_ptr<var_detail::ObserverList> list, std::uint64_t id) : list_(std::move(list)), id_(id) {}
    Subscription(Subscription&& other) noexcept : list_(std::move(other.list_)), id_(std::exchange(other.id_, 0)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            list_ = std::move(other.list_);
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset() {
        if (auto list = list_.lock(); list && id_ != 0) list->remove(id_);
        list_.reset();
        id_ = 0;
    }

private:
    std::weak_ptr<var_detail::ObserverList> list_;
    std::uint64_t id_ = 0;
};

template <class T>
class Var {
public:
    using Observer = std::function<void(const T&)>;

    explicit Var(T initial = T{})
        : value_(std::move(initial)),
          owner_(std::this_thread::get_id()),
          observers_(std::make_shared<var_detail::ObserverList>()) {}
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;

    const T& get() const { return value_; }

    // Stores the value, then tells every observer in the order they were added, also
    // when the value did not change. A write made by an observer during that round is
    // stored but starts no round of its own. An observer's exception ends the round and
    // reaches the writer.
    void set(T value) {
        check_thread();
        value_ = std::move(value);
        if (notifying_) return;
        notifying_ = true;
        struct Reset {
            bool& flag;
            ~Reset() { flag = false; }
        } reset{notifying_};
        // A copy, so observers may come and go during the round; one removed meanwhile is
        // skipped, one added meanwhile waits for the next round.
        const auto round = observers_->entries;
        for (const auto& entry : round) {
            if (!is_subscribed(entry->id)) continue;
            entry->notify();
        }
    }

    // Writes only a different value; the same value tells nobody.
    void set_if_changed(T value) {
        check_thread();
        if (value == value_) return;
        set(std::move(value));
    }

    // Observes until the returned subscription ends.
    [[nodiscard]] Subscription observe(Observer observer) { return Subscription(observers_, add(std::move(observer))); }
    // Observes for the variable's whole life.
    void trace(Observer observer) { add(std::move(observer)); }

    std::size_t observer_count() const { return observers_->entries.size(); }

private:
    std::uint64_t add(Observer observer) {
        check_thread();
        const std::uint64_t id = observers_->next_id++;
        observers_->entries.push_back(std::make_shared<var_detail::ObserverList::Entry>(
            var_detail::ObserverList::Entry{id, [this, fn = std::move(observer)] { fn(value_); }}));
        return id;
    }
    bool is_subscribed(std::uint64_t id) const {
        for (const auto& e : observers_->entries)
            if (e->id == id) return true;
        return false;
    }
    void check_thread() const {
        if (std::this_thread::get_id() != owner_)
            throw std::logic_error("window variables may only be used on the UI thread");
    }

    T value_;
    std::thread::id owner_;
    bool notifying_ = false;
    std::shared_ptr<var_detail::ObserverList> observers_;
};

using TextVar = Var<std::string>;
using BoolVar = Var<bool>;
using IntVar = Var<int>;
using DoubleVar = Var<double>;

}  // namespace quillmont::desktop
