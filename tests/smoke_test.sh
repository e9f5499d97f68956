#!/usr/bin/env bash
# Starts a copy of the program from an empty folder, from another working directory,
# as a user would, and checks what it leaves behind.
set -u
exe=$1
golden="$(cd "$(dirname "$0")" && pwd)/data/default-config.json"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The build puts the program's images beside it, where the window looks for them.
for image in icon.ico orvix-logo-animated.gif; do
  [ -s "$(dirname "$exe")/assets/$image" ] || fail "assets/$image missing beside $exe"
done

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

# A file where the log folder should be: the program starts all the same, its log on
# standard error after one line that says why.
broken="$work/broken"
mkdir -p "$broken"
cp "$exe" "$broken/quillmont"
touch "$broken/logs"
broken=$(cd "$broken" && pwd -P)
"$broken/quillmont" --smoke-test 2>"$work/err.txt"
status=$?
[ $status -eq 0 ] || fail "an unopenable log exited $status, not 0: $(cat "$work/err.txt")"
[ "$(head -n 1 "$work/err.txt")" = "could not open the log file $broken/logs/vuzizo-controller.log: Not a directory; the log goes to standard error" ] \
  || fail "no line on the log: $(cat "$work/err.txt")"
grep -q " WARNING could not create the folder $broken/logs: " "$work/err.txt" || fail "no folder warning: $(cat "$work/err.txt")"
grep -q " DEBUG process memory " "$work/err.txt" || fail "the log did not reach standard error: $(cat "$work/err.txt")"
! grep -q "filesystem_error" "$work/err.txt" || fail "an exception text: $(cat "$work/err.txt")"
[ ! -s "$broken/logs" ] || fail "the file in the log folder's place was written"

# A file where the settings folder should be: the window opens on the defaults and the
# smoke test says why the settings cannot be saved.
noconfig="$work/noconfig"
mkdir -p "$noconfig"
cp "$exe" "$noconfig/quillmont"
touch "$noconfig/config"
noconfig=$(cd "$noconfig" && pwd -P)
QT_QPA_PLATFORM=offscreen "$noconfig/quillmont" --gui-smoke-test 2>"$work/err.txt"
status=$?
[ $status -eq 0 ] || fail "an unwritable settings folder exited $status, not 0: $(cat "$work/err.txt")"
grep -q " WARNING could not save settings: config.json: " "$work/err.txt" \
  || fail "no word on the settings: $(cat "$work/err.txt")"
grep -q " INFO application started$" "$noconfig/logs/vuzizo-controller.log" || fail "the window did not open"
[ ! -s "$noconfig/config" ] || fail "the file in the settings folder's place was written"

# A FIFO as the settings file: start-up neither waits on it nor moves it.
fifo="$work/fifo"
mkdir -p "$fifo/config"
cp "$exe" "$fifo/quillmont"
mkfifo "$fifo/config/config.json"
fifo=$(cd "$fifo" && pwd -P)
QT_QPA_PLATFORM=offscreen timeout 60 "$fifo/quillmont" --gui-smoke-test 2>"$work/err.txt"
status=$?
[ $status -eq 0 ] || fail "a FIFO as config.json exited $status, not 0: $(cat "$work/err.txt")"
grep -q " WARNING settings file $fifo/config/config.json was not read: not a regular file (a FIFO);" "$work/err.txt" \
  || fail "no word on the FIFO: $(cat "$work/err.txt")"
[ -p "$fifo/config/config.json" ] || fail "the FIFO was moved or replaced"
[ "$(ls -A "$fifo/config")" = "config.json" ] || fail "unexpected files in config/: $(ls -A "$fifo/config")"

# A second copy while one runs from the folder (its lock held here, on the program folder):
# both smoke tests end with status 0 and the message, and no file changes.
prog=$(cd "$prog" && pwd -P)
exec 9<"$prog"
flock -n 9 || fail "could not take the program's lock for the test"
state() { (cd "$prog" && find . -printf '%p %y %s %T@\n' | sort); }
before=$(state)
for mode in --smoke-test --gui-smoke-test; do
  QT_QPA_PLATFORM=offscreen "$prog/quillmont" $mode 2>"$work/err.txt"
  status=$?
  [ $status -eq 0 ] || fail "a second copy ($mode) exited $status, not 0"
  grep -qxF "Quillmont Controller is already running from $prog" "$work/err.txt" \
    || fail "a second copy ($mode) did not say so: $(cat "$work/err.txt")"
done
[ "$(state)" = "$before" ] || fail "a second copy changed files"
exec 9<&-
"$prog/quillmont" --smoke-test 2>"$work/err.txt" || fail "the copy after the lock's release exited $?"
[ ! -s "$work/err.txt" ] || fail "the copy after the lock's release said: $(cat "$work/err.txt")"
echo "smoke tests passed"
