#!/usr/bin/env bash
# Starts a copy of the program from an empty folder, from another working directory,
# as a user would, and checks what it leaves behind.
set -u
exe=$1
golden="$(cd "$(dirname "$0")" && pwd)/data/default-config.json"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

prog="$work/prog"
mkdir -p "$prog" "$work/elsewhere"
cp "$exe" "$prog/quillmont"
cd "$work/elsewhere"

"$prog/quillmont" --smoke-test || fail "--smoke-test exited $?"
[ "$(cd "$prog" && ls -A | sort | tr '\n' ' ')" = "assets config logs quillmont " ] || fail "unexpected files: $(ls -A "$prog")"
[ -z "$(ls -A "$prog/config")" ] || fail "config/ not empty after --smoke-test"
[ -z "$(ls -A "$work/elsewhere")" ] || fail "files created in the working directory"
grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} DEBUG process memory [0-9]+\.[0-9] MB$' \
  "$prog/logs/vuzizo-controller.log" || fail "no memory line in the log"

"$prog/quillmont" --gui-smoke-test --smoke-test || fail "both switches exited $?"
! grep -q "application started" "$prog/logs/vuzizo-controller.log" || fail "both switches built the window"
[ -z "$(ls -A "$prog/config")" ] || fail "config/ not empty after both switches"

QT_QPA_PLATFORM=offscreen "$prog/quillmont" --gui-smoke-test || fail "--gui-smoke-test exited $?"
grep -q " INFO application started$" "$prog/logs/vuzizo-controller.log" || fail "no start line in the log"
cmp -s "$prog/config/config.json" "$golden" || fail "--gui-smoke-test did not leave the default config/config.json"
[ "$(ls -A "$prog/config")" = "config.json" ] || fail "unexpected files in config/: $(ls -A "$prog/config")"

# Without a display: the smoke test draws offscreen, the program says what is missing.
nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
lines_before=$(grep -c " INFO application started$" "$prog/logs/vuzizo-controller.log")
"${nodisplay[@]}" "$prog/quillmont" --gui-smoke-test >"$work/out.txt" 2>&1 ||
  fail "--gui-smoke-test without a display exited $?: $(cat "$work/out.txt")"
[ "$(grep -c " INFO application started$" "$prog/logs/vuzizo-controller.log")" -eq $((lines_before + 1)) ] ||
  fail "--gui-smoke-test without a display built no window"
"${nodisplay[@]}" "$prog/quillmont" >"$work/out.txt" 2>"$work/err.txt"
status=$?
[ $status -eq 1 ] || fail "the program without a display exited $status, not 1"
[ "$(cat "$work/err.txt")" = "no display: start Quillmont Controller from a desktop, or set QT_QPA_PLATFORM=offscreen for a test" ] ||
  fail "the program without a display said: $(cat "$work/err.txt")"
[ ! -s "$work/out.txt" ] || fail "the program without a display wrote: $(cat "$work/out.txt")"
# An empty name names no display.
env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY= "$prog/quillmont" >/dev/null 2>&1
status=$?
[ $status -eq 1 ] || fail "the program with an empty DISPLAY exited $status, not 1"

# An error that escapes start-up: a file where the log folder should be.
broken="$work/broken"
mkdir -p "$broken"
cp "$exe" "$broken/quillmont"
touch "$broken/logs"
"$broken/quillmont" --smoke-test 2>"$work/err.txt"
status=$?
[ $status -eq 1 ] || fail "start-up error exited $status, not 1"
grep -q "filesystem_error" "$work/err.txt" || fail "start-up error not reported: $(cat "$work/err.txt")"
echo "smoke tests passed"
