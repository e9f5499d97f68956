// Windows branch: the data-protection service, bound to the current Windows user. Only
// Windows headers and our own interface, so the branch compiles on its own.
#include "platform/data_protection.hpp"

#include <windows.h>
#include <wincrypt.h>

namespace quillmont::platform {

namespace {

using ProtectFunction = decltype(&CryptProtectData);
using UnprotectFunction = decltype(&CryptUnprotectData);

[[noreturn]] void fail(DWORD code, const char* what) {
    throw std::system_error(static_cast<int>(code), std::system_category(), what);
}

// crypt32 from the system folder only: never a copy planted beside the program or on
// the search path.
class Crypt32 {
public:
    Crypt32() : module_(LoadLibraryExW(L"crypt32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        if (module_ == nullptr) fail(GetLastError(), "could not load crypt32.dll");
    }
    ~Crypt32() { FreeLibrary(module_); }
    Crypt32(const Crypt32&) = delete;
    Crypt32& operator=(const Crypt32&) = delete;

    template <typename Function>
    Function function(const char* name) const {
        const FARPROC address = GetProcAddress(module_, name);
        if (address == nullptr) fail(GetLastError(), name);
        // Through the generic function pointer type, which the compiler accepts for any cast.
        return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
    }

private:
    HMODULE module_;
};

// The service's output buffer, freed with LocalFree on every path, the failed copy too.
class LocalBuffer {
public:
    explicit LocalBuffer(BYTE* data) : data_(data) {}
    ~LocalBuffer() {
        if (data_ != nullptr) LocalFree(data_);
    }
    LocalBuffer(const LocalBuffer&) = delete;
    LocalBuffer& operator=(const LocalBuffer&) = delete;

private:
    BYTE* data_;
};

DATA_BLOB input_blob(std::string_view data) {
    if (data.size() > static_cast<std::size_t>(MAXDWORD)) fail(ERROR_INVALID_PARAMETER, "secret too long");
    DATA_BLOB blob{};
    blob.cbData = static_cast<DWORD>(data.size());
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(data.data()));
    return blob;
}

std::string take_output(const DATA_BLOB& output) {
    const LocalBuffer owner(output.pbData);
    return std::string(reinterpret_cast<const char*>(output.pbData), output.cbData);
}

class DpapiProtection final : public DataProtection {
public:
    std::string_view scheme() const override { return DPAPI_SCHEME; }

    std::string protect(std::string_view plaintext) const override {
        const Crypt32 library;
        const auto protect_data = library.function<ProtectFunction>("CryptProtectData");
        DATA_BLOB input = input_blob(plaintext);
        DATA_BLOB output{};
        // No description, entropy or prompt, flags 0: bound to this user, never shows a window.
        if (!protect_data(&input, nullptr, nullptr, nullptr, nullptr, 0, &output))
            fail(GetLastError(), "CryptProtectData failed");
        return take_output(output);
    }

    std::string unprotect(std::string_view protected_bytes) const override {
        const Crypt32 library;
        const auto unprotect_data = library.function<UnprotectFunction>("CryptUnprotectData");
        DATA_BLOB input = input_blob(protected_bytes);
        DATA_BLOB output{};
        if (!unprotect_data(&input, nullptr, nullptr, nullptr, nullptr, 0, &output))
            fail(GetLastError(), "CryptUnprotectData failed");
        return take_output(output);
    }
};

}  // namespace

std::shared_ptr<const DataProtection> user_data_protection() { return std::make_shared<DpapiProtection>(); }

std::string host_name() {
    wchar_t name[256] = {};
    DWORD size = 256;
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name, &size)) return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), out.data(), bytes, nullptr, nullptr);
    return out;
}

}  // namespace quillmont::platform
