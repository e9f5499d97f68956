#!/usr/bin/env bash
# Checks that every C++ file of the sources is formatted as the repository's .clang-format
# asks; lists the files that are not and fails. Needs only the sources: in a git checkout it
# checks the tracked files, elsewhere (a source archive, a machine without git) every
# .cpp, .hpp and .h file under src, tests, bench, fuzz and scripts, build folders left out.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
. "$here/deps.sh"
quillmont_install_packages clang-format
cd "$root"
if command -v git >/dev/null 2>&1 && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z '*.cpp' '*.hpp' '*.h'
else
  find src tests bench fuzz scripts \( -type d -name 'build*' -prune \) -o \
    -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0 | sort -z
fi | xargs -0 -r clang-format --dry-run -Werror
