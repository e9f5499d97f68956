/*
 * Turns exceptions into text by walking their nested causes. An exception pointer is rethrown to
 * reach the object behind it, the walk then collects one entry per cause, outermost first, and the
 * single-string forms join those entries.
 */
#include "common/errors.hpp"

#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <vector>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace quillmont {

std::string exception_type_name(const std::exception& error) {
    const char* mangled = typeid(error).name();
#if defined(__GNUG__)
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free as the deleter.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    if (status == 0 && demangled) return demangled.get();
#endif
    return mangled;
}

namespace {

void describe_into(const std::exception& error, std::vector<std::string>& out, int depth) {
    out.push_back(exception_type_name(error) + ": " + error.what());
    // Tested after the entry is added, so depths 0 to 17 are listed: at most 18 entries, with
    // deeper causes left out.
    if (depth > 16) return;
    try {
        // Does nothing when the error carries no nested exception, which ends the chain.
        std::rethrow_if_nested(error);
    } catch (const std::exception& inner) {
        describe_into(inner, out, depth + 1);
    } catch (...) {
        out.emplace_back("unknown error");
    }
}

std::string joined(const std::vector<std::string>& chain) {
    std::string out;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (i > 0) out += "\ncaused by ";
        out += chain[i];
    }
    return out;
}

}  // namespace

std::vector<std::string> describe_exception_chain(const std::exception& error) {
    std::vector<std::string> chain;
    describe_into(error, chain, 0);
    return chain;
}

std::vector<std::string> describe_exception_chain(std::exception_ptr error) {
    // Rethrowing a null pointer is undefined, so it is answered first.
    if (!error) return {"no error"};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describe_exception_chain(e);
    } catch (...) {
        return {"unknown error"};
    }
}

std::string describe_exception(const std::exception& error) { return joined(describe_exception_chain(error)); }

std::string describe_exception(std::exception_ptr error) { return joined(describe_exception_chain(error)); }

std::string exception_message(std::exception_ptr error) {
    if (!error) return describe_exception(error);
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        // Reached for a type not derived from std::exception, so the text is "unknown error".
        return describe_exception(std::current_exception());
    }
}

}  // namespace quillmont
