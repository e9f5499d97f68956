#pragma once
// Switches the process to a locale with a decimal comma for one test, the way Qt sets the
// C locale from the environment, and back afterwards.

#include <clocale>
#include <locale>
#include <stdexcept>
#include <string>

namespace quillmont::test {

class ScopedLocale {
public:
    explicit ScopedLocale(const char* name) {
        const char* previous = std::setlocale(LC_ALL, nullptr);
        previous_ = previous != nullptr ? previous : "C";
        active_ = std::setlocale(LC_ALL, name) != nullptr;
        if (active_) {
            try {
                std::locale::global(std::locale(name));
            } catch (const std::runtime_error&) {
                // The C library knows the locale; the C++ library's copy is optional here.
            }
        }
    }
    ~ScopedLocale() {
        std::setlocale(LC_ALL, previous_.c_str());
        std::locale::global(previous_global_);
    }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

    // False when the system does not have the locale (the test then skips).
    bool active() const { return active_; }

private:
    std::string previous_;
    std::locale previous_global_;  // the global C++ locale when the object was made
    bool active_ = false;
};

// A locale that writes 1234.5 as "1.234,5".
inline constexpr const char* kDecimalCommaLocale = "de_DE.UTF-8";

}  // namespace quillmont::test
