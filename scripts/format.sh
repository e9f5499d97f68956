#!/usr/bin/env bash
# Formats the C++ files a change touched with the repository's .clang-format: those that
# differ from HEAD (staged or not) and the untracked ones. scripts/format.sh REV formats
# those that differ from REV instead (e.g. main, for every commit of a branch).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
. "$here/deps.sh"
quillmont_install_packages clang-format
cd "$root"
base=${1:-HEAD}
{
  git diff -z --name-only --diff-filter=ACMR "$base" -- '*.cpp' '*.hpp' '*.h'
  git ls-files -z --others --exclude-standard -- '*.cpp' '*.hpp' '*.h'
} | sort -zu | xargs -0 -r clang-format -i --verbose
