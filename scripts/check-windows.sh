#!/usr/bin/env bash
# Compiles every Windows branch of the platform layers with the MinGW-w64 cross compiler
# (syntax and types only; warnings are errors), so the code this machine never runs
# still builds. Installs the compiler from Debian when it is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
. "$here/deps.sh"

compiler=x86_64-w64-mingw32-g++-posix
if ! command -v "$compiler" >/dev/null 2>&1 ||
   ! dpkg-query -W -f='${Status}' mingw-w64-x86-64-dev 2>/dev/null | grep -q "install ok installed"; then
  quillmont_install_packages "${QUILLMONT_WINDOWS_PACKAGES[@]}"
fi

shopt -s nullglob
sources=("$root"/src/platform/*_win.cpp)
if [ ${#sources[@]} -eq 0 ]; then
  echo "check-windows: no Windows branches found" >&2
  exit 1
fi

status=0
for source in "${sources[@]}"; do
  if "$compiler" -std=c++20 -fsyntax-only -Wall -Wextra -pedantic -Wnon-virtual-dtor -Wold-style-cast \
       -Werror -I"$root/src" "$source"; then
    echo "check-windows: ok   ${source#"$root"/}"
  else
    echo "check-windows: FAIL ${source#"$root"/}" >&2
    status=1
  fi
done
# The executable's version record.
if x86_64-w64-mingw32-windres -I/usr/share/mingw-w64/include "$root/src/quillmont.rc" -O coff -o /dev/null; then
  echo "check-windows: ok   src/quillmont.rc"
else
  echo "check-windows: FAIL src/quillmont.rc" >&2
  status=1
fi
exit $status
