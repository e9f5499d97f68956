#pragma once
// A bounded first-in-first-out queue shared by threads. Puts never wait: a full queue
// either refuses (try_put) or drops its oldest entry (put_drop_oldest). A taker may hand
// back entries it only drops, so that the putting thread destroys them, not the taker.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace quillmont {

template <class T>
class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    std::size_t capacity() const { return capacity_; }

    // False when the queue is full; the item is not stored.
    bool try_put(T item) {
        std::vector<T> done;
        std::scoped_lock lock(mutex_);
        done.swap(done_);
        if (items_.size() >= capacity_) return false;
        items_.push_back(std::move(item));
        return true;
    }

    // Stores the item; on a full queue the oldest entry is removed first.
    // Returns true when an entry had to be dropped.
    bool put_drop_oldest(T item) {
        std::vector<T> done;
        std::scoped_lock lock(mutex_);
        done.swap(done_);
        bool dropped = false;
        if (capacity_ == 0) return true;
        if (items_.size() >= capacity_) {
            items_.pop_front();
            dropped = true;
        }
        items_.push_back(std::move(item));
        return dropped;
    }

    std::optional<T> try_take() {
        std::scoped_lock lock(mutex_);
        if (items_.empty()) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    // Takes at most `limit` entries, oldest first.
    std::vector<T> take_up_to(std::size_t limit) {
        std::scoped_lock lock(mutex_);
        std::vector<T> out;
        while (!items_.empty() && out.size() < limit) {
            out.push_back(std::move(items_.front()));
            items_.pop_front();
        }
        return out;
    }

    // Keeps entries the taker has done with until the next put, which destroys them on
    // its own thread after it has let go of the lock: a taker that must stay responsive
    // (the window's pump) does not pay for destroying large entries it drops unread.
    // What a queue nobody puts to again holds goes with the queue.
    void hand_back(std::vector<T> done) {
        if (done.empty()) return;
        std::scoped_lock lock(mutex_);
        if (done_.empty()) {
            done_.swap(done);
        } else {
            for (T& item : done) done_.push_back(std::move(item));
        }
    }
    std::size_t size() const {
        std::scoped_lock lock(mutex_);
        return items_.size();
    }
    bool empty() const { return size() == 0; }

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<T> items_;  // guarded by mutex_
    std::vector<T> done_;  // guarded by mutex_; handed back, destroyed by the next put
};

}  // namespace quillmont
