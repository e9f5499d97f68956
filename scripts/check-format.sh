#!/usr/bin/env bash
# Checks that every tracked C++ file is formatted as the repository's .clang-format asks;
# lists the files that are not and fails. Needs only the sources (a fresh clone will do).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
. "$here/deps.sh"
quillmont_install_packages clang-format
cd "$root"
git ls-files -z '*.cpp' '*.hpp' '*.h' | xargs -0 -r clang-format --dry-run -Werror
