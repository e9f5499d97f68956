#pragma once
// Raises a flag for one scope and lowers it when the scope ends, also by an exception: the
// guard of a step that must not start itself again (a write that would echo back, a save
// that must not schedule what its caller is doing). One thread.

namespace quillmont {

class ScopedFlag {
public:
    explicit ScopedFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;
    ~ScopedFlag() { flag_ = false; }

private:
    bool& flag_;
};

}  // namespace quillmont
