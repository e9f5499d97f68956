#include "common/errors.hpp"

#include <cstdlib>
#include <memory>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace quillmont {

std::string exception_type_name(const std::exception& error) {
    const char* mangled = typeid(error).name();
#if defined(__GNUG__)
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    if (status == 0 && demangled) return demangled.get();
#endif
    return mangled;
}

namespace {

void describe_into(const std::exception& error, std::string& out, int depth) {
    if (depth > 0) out += "\ncaused by ";
    out += exception_type_name(error);
    out += ": ";
    out += error.what();
    if (depth > 16) return;
    try {
        std::rethrow_if_nested(error);
    } catch (const std::exception& inner) {
        describe_into(inner, out, depth + 1);
    } catch (...) {
        out += "\ncaused by unknown error";
    }
}

}  // namespace

std::string describe_exception(const std::exception& error) {
    std::string out;
    describe_into(error, out, 0);
    return out;
}

std::string describe_exception(std::exception_ptr error) {
    if (!error) return "no error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describe_exception(e);
    } catch (...) {
        return "unknown error";
    }
}

std::string exception_message(std::exception_ptr error) {
    if (!error) return describe_exception(error);
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return describe_exception(std::current_exception());
    }
}

}  // namespace quillmont
