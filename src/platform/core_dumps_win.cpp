// Windows branch: only Windows headers and our own interface.
#include "platform/core_dumps.hpp"

#include <windows.h>

#include <string>

namespace quillmont::platform {

namespace {

// WerAddExcludedApplication, reached at run time so that the program needs no import of
// wer.dll where Error Reporting is missing.
using WerAddExcludedApplicationFn = HRESULT(WINAPI*)(PCWSTR, BOOL);

std::string code_text(const char* step, unsigned long code) {
    return std::string(step) + ": error " + std::to_string(code);
}

}  // namespace

std::string keep_out_of_crash_dumps() {
    // No fault dialog that would wait with the process's memory on screen for a report.
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    wchar_t executable[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, executable, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return code_text("executable path", GetLastError());
    const HMODULE wer = LoadLibraryExW(L"wer.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (wer == nullptr) return code_text("wer.dll", GetLastError());
    std::string failure;
    const FARPROC address = GetProcAddress(wer, "WerAddExcludedApplication");
    if (address == nullptr) {
        failure = code_text("WerAddExcludedApplication", GetLastError());
    } else {
        // Through the generic function pointer type, which the compiler accepts for any cast.
        const auto exclude = reinterpret_cast<WerAddExcludedApplicationFn>(reinterpret_cast<void (*)()>(address));
        // The current user only: no administrator rights needed.
        // The executable's file name with its extension, as Error Reporting names it.
        const wchar_t* name = executable;
        for (const wchar_t* at = executable; *at != L'\0'; ++at)
            if (*at == L'\\' || *at == L'/') name = at + 1;
        const HRESULT result = exclude(name, FALSE);
        if (FAILED(result)) failure = code_text("WerAddExcludedApplication", static_cast<unsigned long>(result));
    }
    FreeLibrary(wer);
    return failure;
}

}  // namespace quillmont::platform
