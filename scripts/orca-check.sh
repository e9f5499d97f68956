#!/usr/bin/env bash
# Runs the real program under the Orca screen reader, keyboard only, as a blind owner would,
# and fails on what such an owner must never meet:
#   1. a character of a password typed into Miner Admin Pass spoken,
#   2. an option menu (Polling Interval) whose choice is not spoken when it gets the focus,
#   3. "Connected" not spoken after Return on Connect,
#   4. a dashboard tile's caption ("Chip Avg") not spoken together with its value,
#   5 to 7. what scripts/orca-check-voice.sh lists (a hot miner's connection and danger, Save
#      Pool Login's answer, no announcement read again by flat review).
# Everything runs in a temporary folder: a virtual X display (Xvfb), a session bus with the
# AT-SPI bus on it, Orca with a speech server that is silent (its debug file records every
# utterance), the suite's fake stock miner on 127.0.0.1 and a copy of the program with its
# own program folder, so nothing of the user's settings, screen reader or display is touched.
# Keys go in through XTest (xdotool), each one only once Orca has logged the one before.
# Installs Orca and the rest from Debian's packages (scripts/deps.sh) when missing and
# builds the program and the fake miner when needed.
#
#   scripts/orca-check.sh
#
# QUILLMONT_BUILD_DIR: the build folder (build/ by default).
# QUILLMONT_ORCA_KEEP=1: keep the temporary folder (Orca's debug file, the program's log).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
. "$here/deps.sh"
quillmont_install_packages "${QUILLMONT_ORCA_PACKAGES[@]}"
quillmont_build quillmont fake_stock_miner
build=${QUILLMONT_BUILD_DIR:-$root/build}

# The texts the check types and expects. The fake miner's chips average 79 C.
PASSWORD=Sekr3t9
OPTION_MENU="Polling Interval"
OPTION_CHOICE="1 sec"
TILE_CAPTION="Chip Avg"
TILE_VALUE="79.0 C"

KEY_TIMEOUT=20     # seconds Orca may take to log a key (the program hands keys on late)
FOCUS_TIMEOUT=5    # seconds for the focus to move after a key
PRESENT_TIMEOUT=2  # seconds for Orca to speak of the new focus
SPEECH_TIMEOUT=10  # seconds for an expected utterance
CONNECT_TIMEOUT=30 # seconds for the program to connect to the fake miner
START_TIMEOUT=60   # seconds for each process to come up
MAX_TABS=150       # Tab presses to reach a control

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmont-orca-check.XXXXXX")
pids=()
# Whether one of the processes given still runs (a zombie has ended).
running() {
  local pid
  for pid in "$@"; do
    case $(ps -o stat= -p "$pid" 2>/dev/null | tr -d ' ') in
      "" | Z*) ;;
      *) return 0 ;;
    esac
  done
  return 1
}
# Any process but this one whose environment holds this run's runtime folder: what it
# started, and what they started in turn (a service a bus started on its own, say).
ours_left() {
  local entry pid var
  leftovers=()
  for entry in /proc/[0-9]*; do
    pid=${entry#/proc/}
    [ "$pid" != $$ ] || continue
    while IFS= read -r -d '' var; do
      if [ "$var" = "XDG_RUNTIME_DIR=$work/runtime" ]; then
        leftovers+=("$pid")
        break
      fi
    done 2>/dev/null <"$entry/environ"
  done
}
cleanup() {
  local status=$? all=() pid child i
  # Everything is tried, whatever fails (ps fails for a process without children).
  set +e
  # Newest first: the program before Orca, Orca before its buses, the display last, each
  # with its children and theirs (the AT-SPI bus launcher's bus and the registry on it).
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    for child in $(ps -o pid= --ppid "$pid" 2>/dev/null); do
      all+=($(ps -o pid= --ppid "$child" 2>/dev/null) "$child")
    done
    all+=("$pid")
  done
  exec 9>&- 2>/dev/null || true
  if [ ${#all[@]} -gt 0 ]; then
    kill "${all[@]}" 2>/dev/null || true
    local deadline=$((SECONDS + 5))
    while running "${all[@]}" && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
    for pid in "${all[@]}"; do
      if running "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
    done
    wait 2>/dev/null || true
  fi
  ours_left
  if [ ${#leftovers[@]} -gt 0 ]; then
    kill -KILL "${leftovers[@]}" 2>/dev/null
    wait 2>/dev/null
  fi
  if [ "${QUILLMONT_ORCA_KEEP:-}" = 1 ]; then
    echo "kept: $work (orca-debug.log, program/logs/)"
  else
    rm -rf "$work"
  fi
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

die() {
  echo "orca-check: $*" >&2
  exit 2
}

# Waits up to $1 seconds for the command after it to succeed.
wait_until() {
  local limit=$1
  shift
  local deadline=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}

# --- The environment: display, session bus, AT-SPI bus ------------------------------------
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM SESSION_MANAGER QT_ACCESSIBILITY QT_LINUX_ACCESSIBILITY_ALWAYS_ON
# The fake miner is on loopback: never through a proxy.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_until "$START_TIMEOUT" test -s "$work/display" || die "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(tr -d '\n' <"$work/display")"

export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/session-bus"
dbus-daemon --session --nofork --address="$DBUS_SESSION_BUS_ADDRESS" >"$work/dbus.log" 2>&1 &
pids+=($!)
wait_until "$START_TIMEOUT" test -S "$work/session-bus" || die "the session bus did not start: $(cat "$work/dbus.log")"

/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/at-spi.log" 2>&1 &
pids+=($!)
a11y_bus_up() {
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1
}
wait_until "$START_TIMEOUT" a11y_bus_up || die "the AT-SPI bus did not start: $(cat "$work/at-spi.log")"

# --- The fake miner and the program's own folder -----------------------------------------
# The fake ends when this script's end closes the pipe it reads.
mkfifo "$work/fake-input"
"$build/tests/fake_stock_miner" <"$work/fake-input" >"$work/fake.log" 2>&1 &
pids+=($!)
exec 9>"$work/fake-input"
wait_until "$START_TIMEOUT" grep -qs '^listening on ' "$work/fake.log" || die "the fake miner did not start: $(cat "$work/fake.log")"
port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/fake.log")
[ -n "$port" ] || die "the fake miner said: $(cat "$work/fake.log")"

program=$work/program
mkdir -p "$program/config"
cp "$build/quillmont" "$program/quillmont"
cp -r "$build/assets" "$program/assets"
cat >"$program/config/config.json" <<EOF
{
  "miner_ip": "127.0.0.1",
  "port": $port,
  "polling_interval": 1,
  "request_timeout": 2.0
}
EOF
program_log=$program/logs/vuzizo-controller.log

# --- Orca --------------------------------------------------------------------------------
log=$work/orca-debug.log
mkdir -p "$work/orca-prefs"
/usr/bin/python3 "$here/orca-check-launch.py" quillmont-orca -u "$work/orca-prefs" --debug-file="$log" \
  >"$work/orca.out" 2>&1 &
pids+=($!)
orca_on() { grep -aq "SPEECH OUTPUT: 'Screen reader on.'" "$log" 2>/dev/null; }
wait_until "$START_TIMEOUT" orca_on || die "Orca did not start: $(tail -n 5 "$work/orca.out")"

# --- Reading Orca's debug file -----------------------------------------------------------
lines() { wc -l <"$log"; }
# What Orca spoke after line $1 of its debug file, one utterance a line. Orca writes each as
# SPEECH OUTPUT: 'text' followed by the voice (a dictionary, or a list of them).
spoken_since() {
  tail -n +"$(($1 + 1))" "$log" | grep -a ' - SPEECH OUTPUT: ' |
    sed -E "s/^.* - SPEECH OUTPUT: '(.*)'( voice=[A-Za-z_]+)? ?[[{].*$/\1/" || true
}
# The last object the program said has the focus: "[role | name]".
focused() {
  grep -a 'EVENT MANAGER: object:state-changed:focused for .* in \[application | quillmont\] (1, ' "$log" |
    tail -n 1 | sed -E 's/^.*focused for (\[.*\]) in \[application \| quillmont\] \(1, .*$/\1/' || true
}
focus_events() { grep -ac 'EVENT MANAGER: object:state-changed:focused for .* in \[application | quillmont\] (1, ' "$log" || true; }
key_releases() { grep -ac '^\^\^\^\^\^ PROCESS ATSPI_KEY_RELEASED_EVENT' "$log" || true; }

# Presses a key ("Tab", "shift+Tab", "alt+Down") and waits until Orca has logged the release
# of each of its keys: the program holds a key until the screen reader has seen it.
key() {
  local before count
  before=$(key_releases)
  count=$(($(tr -cd + <<<"$1" | wc -c) + 1))
  xdotool key "$1"
  at_least() { [ "$(key_releases)" -ge "$1" ]; }
  wait_until "$KEY_TIMEOUT" at_least $((before + count)) ||
    fail_now "Orca did not log the key $1 within ${KEY_TIMEOUT} s: the program did not hand it on (focus: $(focused))"
}
# Waits until Orca's debug file has not grown for $1 seconds, for at most $2 seconds.
settle() {
  local quiet=$1 limit=$2 size last deadline still
  deadline=$((SECONDS + limit))
  last=$(stat -c %s "$log")
  still=$(date +%s%N)
  while [ $SECONDS -lt $deadline ]; do
    sleep 0.1
    size=$(stat -c %s "$log")
    if [ "$size" != "$last" ]; then
      last=$size
      still=$(date +%s%N)
    elif [ $(($(date +%s%N) - still)) -ge $((quiet * 1000000000)) ]; then
      return 0
    fi
  done
}
# Whether Orca, after line $1 of its debug file, took the object $2 for its focus and spoke
# after that: a key sent earlier would cut the object's announcement short.
presented() {
  awk -v from="$1" -v want="to $2. Notify" 'NR > from && index($0, "Changing locusOfFocus") && index($0, want) { seen = 1 }
    seen && index($0, " - SPEECH OUTPUT: ") { found = 1; exit }
    END { exit !found }' "$log"
}
# Waits for the focus to move after line $1 (the focus events counted then were $2) and
# for Orca to present the new focus; an object Orca says nothing about costs PRESENT_TIMEOUT.
await_focus() {
  moved() { [ "$(focus_events)" -gt "$1" ]; }
  wait_until "$FOCUS_TIMEOUT" moved "$2" || return 0
  wait_until "$PRESENT_TIMEOUT" presented "$1" "$(focused)" || true
}
# Presses $1 (Tab or shift+Tab) until the focused object matches the extended regular
# expression $2, at least ${3:-0} and at most MAX_TABS times. Leaves the objects passed in
# `path` and the line of Orca's debug file before the last press in `arrival`.
path=()
arrival=0
tab_to() {
  local press=$1 wanted=$2 least=${3:-0} i mark before
  path=()
  arrival=$(lines)
  for ((i = 0; i <= MAX_TABS; i++)); do
    if [ $i -ge "$least" ] && focused | grep -Eq "$wanted"; then
      [ $i -eq 0 ] || echo "   $press x$i: $(printf '%s ' "${path[@]}")"
      return 0
    fi
    [ $i -lt $MAX_TABS ] || break
    mark=$(lines)
    before=$(focus_events)
    key "$press"
    await_focus "$mark" "$before"
    arrival=$mark
    path+=("$(focused)")
  done
  fail_now "$press did not reach $wanted within $MAX_TABS presses; the last objects it reached:$(printf ' %s' "${path[@]: -12}")"
}
# Presses $1 and waits for the focus to match $2.
key_to() {
  local mark before
  mark=$(lines)
  before=$(focus_events)
  key "$1"
  await_focus "$mark" "$before"
  focused | grep -Eq "$2" || fail_now "$1 did not move the focus to $2 (focus: $(focused))"
}

# --- Steps, and what Orca spoke in each ----------------------------------------------------
failures=()
step=""
step_mark=0
begin_step() {
  step=$1
  step_mark=$(lines)
  echo
  echo "== $step: $2"
}
# What Orca spoke after line $1, one utterance a line, under the title $2.
show_spoken() {
  local spoken
  spoken=$(spoken_since "$1")
  echo "   ${2:-Orca spoke}:"
  if [ -n "$spoken" ]; then
    sed 's/^/     | /' <<<"$spoken"
  else
    echo "     (nothing)"
  fi
}
# The utterances after line $1, quoted, on one line.
quoted_since() {
  spoken_since "$1" | sed -E 's/ +$//; s/.*/"&"/' | paste -sd ' ' -
}
fail() {
  failures+=("$step: $*")
  echo "   FAIL: $*"
}
# A step that cannot go on: what Orca spoke in it, then the end of the check.
fail_now() {
  show_spoken "$step_mark" "Orca spoke in this step"
  fail "$*"
  finish
}
finish() {
  echo
  if [ ${#failures[@]} -eq 0 ]; then
    echo "orca-check: PASS: no password character spoken, the option menu's choice spoken, \"Connected\" spoken, the tile's caption spoken with its value, a hot miner's connection and danger both spoken, Save Pool Login answered by voice, no announcement read again by flat review"
    exit 0
  fi
  echo "orca-check: FAIL"
  printf '  - %s\n' "${failures[@]}"
  exit 1
}

# --- 0. The program, its window focused ----------------------------------------------------
begin_step "start" "the program's window gets the keyboard focus"
echo "   Orca $(/usr/bin/python3 -c 'from orca.orca_platform import version; print(version)'), Qt $(dpkg-query -W -f='${Version}' libqt6gui6 2>/dev/null)"
(cd "$work" && exec "$program/quillmont" >"$work/program.out" 2>&1) &
pids+=($!)
window=""
find_window() {
  window=$(xdotool search --onlyvisible --name '^Quillmont Controller$' 2>/dev/null | head -n 1)
  [ -n "$window" ]
}
wait_until "$START_TIMEOUT" find_window ||
  fail_now "no window \"Quillmont Controller\" appeared within ${START_TIMEOUT} s: $(tail -n 3 "$work/program.out")"
xdotool windowfocus "$window"
first_focus() { [ -n "$(focused)" ]; }
wait_until "$START_TIMEOUT" first_focus || fail_now "the program told Orca of no focused control within ${START_TIMEOUT} s"
settle 1 10
echo "   focus: $(focused)"
show_spoken "$step_mark"

# --- 1. An option menu's choice ----------------------------------------------------------------
begin_step "option menu" "Tab to $OPTION_MENU, whose choice is \"$OPTION_CHOICE\""
tab_to Tab "^\[combo box \| $OPTION_MENU\]$"
settle 1 5
show_spoken "$arrival" "on its focus Orca spoke"
if ! spoken_since "$arrival" | grep -Fq -- "$OPTION_CHOICE"; then
  fail "the choice \"$OPTION_CHOICE\" was not spoken when $OPTION_MENU got the focus; Orca spoke only: $(quoted_since "$arrival")"
fi

# --- 2. A password typed ------------------------------------------------------------------------
begin_step "password" "type \"$PASSWORD\", then BackSpace, into Miner Admin Pass (Performance page)"
tab_to shift+Tab '^\[page tab \| Control\]$'
key_to Right '^\[page tab \| Performance\]$'
key space
tab_to Tab '^\[password text \| Miner Admin Pass\]$'
settle 1 5
show_spoken "$arrival" "on its focus Orca spoke"
mark=$(lines)
for ((i = 0; i < ${#PASSWORD}; i++)); do
  c=${PASSWORD:i:1}
  case $c in
    [A-Z]) key "shift+${c,,}" ;;
    *) key "$c" ;;
  esac
done
key BackSpace
settle 1 8
show_spoken "$mark" "while typing Orca spoke"
# An utterance leaks when one of its words, in any case, is a piece of the password: one of
# its characters ("S", "e", "3", as Orca speaks a typed or deleted one) or a longer run of
# them (the field's text read out). Masking characters make no word.
leaks=$(spoken_since "$mark" | while IFS= read -r utterance; do
  for word in $(tr -c 'A-Za-z0-9' ' ' <<<"$utterance"); do
    if [[ ${PASSWORD,,} == *"${word,,}"* ]]; then
      echo "\"${utterance% }\""
      break
    fi
  done
done | paste -sd ' ' -)
[ -z "$leaks" ] || fail "the password's characters were spoken: $leaks"

# --- 3. Connect ---------------------------------------------------------------------------------
begin_step "Connect" "Return on Connect (Control page), the fake miner on 127.0.0.1:$port"
tab_to Tab '^\[page tab \| Performance\]$'
key_to Left '^\[page tab \| Control\]$'
key space
tab_to Tab '^\[push button \| Connect\]$'
settle 1 5
mark=$(lines)
key Return
connected() { grep -q ' INFO miner connected$' "$program_log" 2>/dev/null; }
wait_until "$CONNECT_TIMEOUT" connected ||
  fail_now "the program did not connect to the fake miner within ${CONNECT_TIMEOUT} s; its log ends: $(tail -n 2 "$program_log" 2>/dev/null)"
connected_line=$(grep ' INFO miner connected$' "$program_log" | head -n 1)
echo "   the program's log: $connected_line"
said_connected() { spoken_since "$mark" | grep -Eq '(^|[^A-Za-z])Connected([^A-Za-z]|$)'; }
wait_until "$SPEECH_TIMEOUT" said_connected || true
settle 1 3
show_spoken "$mark" "after Return Orca spoke"
said_connected ||
  fail "the program connected (\"$connected_line\"), but \"Connected\" was not spoken within ${SPEECH_TIMEOUT} s; Orca spoke only: $(quoted_since "$mark")"

# --- 4. A tile ----------------------------------------------------------------------------------
begin_step "tile" "\"$TILE_CAPTION\" and its value \"$TILE_VALUE\" on Live View, by Tab and by flat review"
tab_to Tab '^\[page tab \| Live View\]$'
mark=$(lines)
# Tab through the page until the focus leaves it for the sidebar's tab; then back to the
# page's first stop and Orca's flat review from there: the current line, then the lines
# below it (KP_Up and KP_Page_Up, the keypad's 8 and 9 with Num Lock off, in Orca's desktop
# layout).
tab_to Tab '^\[page tab \| (Control|Performance|Fleet|Safety|Alerts|Settings|Help)\]$' 1
first_stop=${path[0]}
tab_to shift+Tab "^$(sed 's/[][\.|$(){}?+*^]/\\&/g' <<<"$first_stop")$" 1
settle 1 5
key KP_Up
for _ in 1 2 3 4 5 6; do key KP_Page_Up; done
settle 1 5
show_spoken "$mark" "through the page and its flat review Orca spoke"
# The caption, at most some role words, then the value, in one utterance.
tile_pattern="(^|[^A-Za-z])$TILE_CAPTION[.,:]?( (label|panel|text|section|group|filler|static))*[.,:]? ${TILE_VALUE//./\\.}([^A-Za-z0-9]|$)"
if ! spoken_since "$mark" | grep -Eq "$tile_pattern"; then
  captions=$(spoken_since "$mark" | grep -F -- "$TILE_CAPTION" | sed -E 's/ +$//; s/.*/"&"/' | paste -sd ' ' -)
  values=$(spoken_since "$mark" | grep -F -- "$TILE_VALUE" | sed -E 's/ +$//; s/.*/"&"/' | paste -sd ' ' -)
  fail "no utterance held \"$TILE_CAPTION\" followed by its value \"$TILE_VALUE\"; the caption came in: ${captions:-(none)}; the value in: ${values:-(none)}"
fi

# --- 5 to 7. What the window says of its own accord (scripts/orca-check-voice.sh) ---------------
. "$here/orca-check-voice.sh"
voice_steps

finish
