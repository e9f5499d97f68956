#include "common/thread_name.hpp"

#if defined(__linux__)
#include <pthread.h>
#endif

namespace quillmont {
namespace {

thread_local std::string tl_thread_name;

}  // namespace

void set_current_thread_name(std::string_view name) {
    tl_thread_name.assign(name);
#if defined(__linux__)
    // Linux keeps at most 15 bytes plus the terminator; cut on a byte boundary is fine for
    // the OS copy, the logical name stays whole.
    std::string os_name(name.substr(0, 15));
    pthread_setname_np(pthread_self(), os_name.c_str());
#endif
}

const std::string& current_thread_name() { return tl_thread_name; }

}  // namespace quillmont
