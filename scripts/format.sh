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
# Which files a change touched is git's to say; the check needs no git (scripts/check-format.sh).
if ! command -v git >/dev/null 2>&1 || ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "scripts/format.sh formats the files a change touched and needs git and a git checkout;" >&2
  echo "without them, run: clang-format -i FILE... (scripts/check-format.sh checks every file)" >&2
  exit 1
fi
base=${1:-HEAD}
{
  git diff -z --name-only --diff-filter=ACMR "$base" -- '*.cpp' '*.hpp' '*.h'
  git ls-files -z --others --exclude-standard -- '*.cpp' '*.hpp' '*.h'
} | sort -zu | xargs -0 -r clang-format -i --verbose
