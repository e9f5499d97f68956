#pragma once
// A wrapper for function-local and namespace-scope statics that must outlive every thread:
// the value is built in place on first use and never destroyed, so a detached worker still
// running at exit never touches a destroyed table, pattern or map. Safe from any thread once
// constructed (construction follows the usual rules for statics).

#include <new>
#include <type_traits>
#include <utility>

namespace quillmont {

template <class T>
class NoDestructor {
public:
    template <class... Args>
    explicit NoDestructor(Args&&... args) {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;
    ~NoDestructor() = default;  // the value is deliberately leaked

    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
    const T& get() const { return *std::launder(reinterpret_cast<const T*>(storage_)); }
    T& operator*() { return get(); }
    const T& operator*() const { return get(); }
    T* operator->() { return &get(); }
    const T* operator->() const { return &get(); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace quillmont
