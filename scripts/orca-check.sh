#!/usr/bin/env bash
# Runs the real program under the Orca screen reader, keyboard only, as a blind owner would,
# through a list of tasks, and fails on what such an owner must never meet. Each task is one
# function, task_<name>, run in the order of TASKS below; each says what it does, shows what
# Orca spoke, and fails with what was missing. A task that cannot go on ends the check.
# Everything runs in a temporary folder: a virtual X display (Xvfb) with a window manager
# (Openbox), a session bus with the AT-SPI bus on it, Orca with a speech server that is silent
# (its debug file records every utterance), the suite's fake stock miners on 127.0.0.1 and a
# copy of the program with its own program folder, so nothing of the user's settings, screen
# reader or display is touched. Keys go in through XTest (xdotool), each one only once Orca
# has logged the one before; every wait is for something Orca or the program logged, bounded
# by a time-out, never a fixed pause. Installs Orca and the rest from Debian's packages
# (scripts/deps.sh) when missing and builds the program and the fake miner when needed.
#
#   scripts/orca-check.sh [TASK...]
#
# With tasks named (without "task_"), only those run, in the order given, after "start".
# QUILLMONT_BUILD_DIR: the build folder (build/ by default).
# QUILLMONT_ORCA_KEEP=1: keep the temporary folder (Orca's debug file, the program's log).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
. "$here/deps.sh"
quillmont_install_packages "${QUILLMONT_ORCA_PACKAGES[@]}"
quillmont_build quillmont fake_stock_miner
build=${QUILLMONT_BUILD_DIR:-$root/build}

# The texts the check types and expects. The fake miners' chips average 79 C.
PASSWORD=Sekr3t9
OPTION_MENU="Polling Interval"
OPTION_CHOICE="1 sec"
TILE_CAPTION="Chip Avg"
TILE_VALUE="79.0 C"
DIAGNOSTICS_CAPTION="Chip Max"
DIAGNOSTICS_VALUE="81.0 C" # the hot miner's once it is connected
FLEET_MINERS=("rig-one" "rig-two")
HELP_TITLE="Quick Start"
HELP_WORDS="Enter the miner IP"
IMAGE_FILE=custom.kdimg
SIDEBAR_PAGES=(Control Performance Fleet Safety Alerts Settings Help)
MAIN_PAGES=("Live View" "Fleet Status" Diagnostics)

KEY_TIMEOUT=20     # seconds Orca may take to log a key (the program hands keys on late)
FOCUS_TIMEOUT=5    # seconds for the focus to move after a key
PRESENT_TIMEOUT=2  # seconds for Orca to speak of the new focus
SPEECH_TIMEOUT=10  # seconds for an expected utterance
CONNECT_TIMEOUT=30 # seconds for the program to connect to the fake miner
REBUILD_TIMEOUT=30 # seconds for the window to be rebuilt in a new look
DIALOG_TIMEOUT=20  # seconds for a dialog or an open menu to open or close
START_TIMEOUT=60   # seconds for each process to come up
MAX_TABS=300       # Tab presses to reach a control (more than one round of the window's stops)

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

# Without auto-repeat: a key the check holds down until the program has acted on it is pressed
# once.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -r 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_until "$START_TIMEOUT" test -s "$work/display" || die "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(tr -d '\n' <"$work/display")"
# A window manager, as a desktop has one: it maximises, activates and gives the focus back to
# the window a dialog came from. It says it runs by the root window's supporting-WM property.
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
wm_up() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_until "$START_TIMEOUT" wm_up || die "the window manager did not start: $(cat "$work/openbox.log")"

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

# --- The fake miners and the program's own folder ----------------------------------------
# One miner for the single-miner tasks, which is also the fleet's first, and a second one for
# the fleet. The fakes end when this script's end closes the pipe they read.
mkfifo "$work/fake-input"
ports=()
for fake in 1 2; do
  "$build/tests/fake_stock_miner" <"$work/fake-input" >"$work/fake-$fake.log" 2>&1 &
  pids+=($!)
done
exec 9>"$work/fake-input"
for fake in 1 2; do
  wait_until "$START_TIMEOUT" grep -qs '^listening on ' "$work/fake-$fake.log" ||
    die "fake miner $fake did not start: $(cat "$work/fake-$fake.log")"
  fake_port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/fake-$fake.log")
  [ -n "$fake_port" ] || die "fake miner $fake said: $(cat "$work/fake-$fake.log")"
  ports+=("$fake_port")
done
port=${ports[0]}

program=$work/program
mkdir -p "$program/config"
cp "$build/quillmont" "$program/quillmont"
cp -r "$build/assets" "$program/assets"
cat >"$program/config/config.json" <<EOF
{
  "miner_ip": "127.0.0.1",
  "port": $port,
  "polling_interval": 1,
  "request_timeout": 2.0,
  "fleet_primary_miner_id": "one",
  "fleet_miners": [
    {"id": "one", "name": "${FLEET_MINERS[0]}", "ip": "127.0.0.1", "port": ${ports[0]}, "enabled": true},
    {"id": "two", "name": "${FLEET_MINERS[1]}", "ip": "127.0.0.1", "port": ${ports[1]}, "enabled": true}
  ]
}
EOF
program_log=$program/logs/vuzizo-controller.log
# The file the file dialog picks: the dialog opens in the home folder.
printf 'not an image\n' >"$HOME/$IMAGE_FILE"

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
key_presses() { grep -ac '^\^\^\^\^\^ PROCESS ATSPI_KEY_PRESSED_EVENT' "$log" || true; }
key_releases() { grep -ac '^\^\^\^\^\^ PROCESS ATSPI_KEY_RELEASED_EVENT' "$log" || true; }

# The name of the window that has the display's keyboard focus.
x_focus() { xdotool getwindowfocus getwindowname 2>/dev/null || echo "none"; }
# Presses a key ("Tab", "shift+Tab", "alt+Down") and waits until Orca has logged the release
# of each of its keys: the program holds a key until the screen reader has seen it.
key() {
  local before count
  before=$(key_releases)
  count=$(($(tr -cd + <<<"$1" | wc -c) + 1))
  xdotool key "$1"
  at_least() { [ "$(key_releases)" -ge "$1" ]; }
  wait_until "$KEY_TIMEOUT" at_least $((before + count)) ||
    fail_now "Orca did not log the key $1 within ${KEY_TIMEOUT} s: the program did not hand it on (focus: $(focused); the display's focus: $(x_focus))"
}
# Presses the key $1 and holds it down until, within $2 seconds, the command after them
# succeeds (what the press does is done), then lets it go and waits until Orca has logged the
# release; whether the command succeeded. A person lets a key go only after the program has
# acted on it: a window the press closes loses no release that was sent while it went.
hold_key() {
  local name=$1 limit=$2 presses releases acted=0
  shift 2
  presses=$(key_presses)
  releases=$(key_releases)
  xdotool keydown "$name"
  more_than() { [ "$($1)" -gt "$2" ]; }
  if ! wait_until "$KEY_TIMEOUT" more_than key_presses "$presses"; then
    xdotool keyup "$name"
    fail_now "Orca did not log the press of $name within ${KEY_TIMEOUT} s (focus: $(focused); the display's focus: $(x_focus))"
  fi
  wait_until "$limit" "$@" || acted=1
  xdotool keyup "$name"
  wait_until "$KEY_TIMEOUT" more_than key_releases "$releases" ||
    fail_now "Orca did not log the release of $name within ${KEY_TIMEOUT} s: the program did not hand it on (focus: $(focused); the display's focus: $(x_focus))"
  return $acted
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
# Presses $1 and waits as await_focus does; leaves the line of Orca's debug file before the
# press in `pressed_at`.
pressed_at=0
press_for_focus() {
  local before
  pressed_at=$(lines)
  before=$(focus_events)
  key "$1"
  await_focus "$pressed_at" "$before"
}
# Presses $1 (Tab or shift+Tab) until the focused object matches the extended regular
# expression $2, at least ${3:-0} and at most MAX_TABS times. Leaves the objects passed in
# `path` and the line of Orca's debug file before the last press in `arrival`.
path=()
arrival=0
tab_to() {
  local press=$1 wanted=$2 least=${3:-0} i
  path=()
  arrival=$(lines)
  for ((i = 0; i <= MAX_TABS; i++)); do
    if [ $i -ge "$least" ] && focused | grep -Eq "$wanted"; then
      [ $i -eq 0 ] || echo "   $press x$i: $(printf '%s ' "${path[@]}")"
      return 0
    fi
    [ $i -lt $MAX_TABS ] || break
    press_for_focus "$press"
    arrival=$pressed_at
    path+=("$(focused)")
  done
  fail_now "$press did not reach $wanted within $MAX_TABS presses; the last objects it reached:$(printf ' %s' "${path[@]: -12}")"
}
# Presses $1 and waits for the focus to match $2.
key_to() {
  press_for_focus "$1"
  focused | grep -Eq "$2" || fail_now "$1 did not move the focus to $2 (focus: $(focused))"
}

# --- Steps, and what Orca spoke in each ----------------------------------------------------
failures=()
passes=()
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
# What a task showed, for the last line; only a task without failures says it.
passed() {
  local failed
  for failed in "${failures[@]}"; do
    [[ $failed != "$step: "* ]] || return 0
  done
  passes+=("$*")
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
    echo "orca-check: PASS: $(printf '%s; ' "${passes[@]}" | sed 's/; $//')"
    exit 0
  fi
  echo "orca-check: FAIL"
  printf '  - %s\n' "${failures[@]}"
  exit 1
}

# --- Helpers of the tasks --------------------------------------------------------------------
# $1 with every character an extended regular expression gives a meaning to escaped.
escaped() { sed 's/[][\.|$(){}?+*^]/\\&/g' <<<"$1"; }
# The extended regular expression of a page tab of the strip whose tabs are the arguments.
strip_tab() {
  local alternatives
  alternatives=$(for name in "$@"; do escaped "$name"; done | paste -sd '|' -)
  echo "^\[page tab \| ($alternatives)\]$"
}
sidebar_tab=$(strip_tab "${SIDEBAR_PAGES[@]}")
main_tab=$(strip_tab "${MAIN_PAGES[@]}")
any_tab="^\[page tab \| .*\]$"
# The strip of a page by its name: "sidebar" or "main".
strip_of() {
  local name
  for name in "${MAIN_PAGES[@]}"; do [ "$name" != "$1" ] || { echo main; return; }; done
  echo sidebar
}
# The name of the focused page tab.
focused_tab() { focused | sed -nE 's/^\[page tab \| (.*)\]$/\1/p'; }
# Whether Orca spoke, after line $1, an utterance matching the extended regular expression $2.
said() { spoken_since "$1" | grep -Eq -- "$2"; }
# Whether Orca spoke, after line $1, anything but the names of the keys pressed.
said_more_than_keys() {
  spoken_since "$1" | sed -E 's/ +$//' | grep -Evq '^(return|space|tab|left shift|shift|escape|enter|down|up|left|right|alt|left alt)?$'
}
# The caption $2 followed by its value $3 in one utterance after line $1, at most some role
# words between them.
said_item() {
  said "$1" "(^|[^A-Za-z])$(escaped "$2")[.,:]?( (label|panel|text|section|group|filler|static))*[.,:]? $(escaped "$3")([^A-Za-z0-9]|$)"
}
# Orca's flat review from the focused object: the current line, then $1 lines below it
# (KP_Up and KP_Page_Up, the keypad's 8 and 9 with Num Lock off, in Orca's desktop layout).
flat_review() {
  local i
  key KP_Up
  for ((i = 0; i < $1; i++)); do key KP_Page_Up; done
  settle 1 5
}
# Moves the focus to the tab strip of page $1, then with the arrows to its tab, and presses
# Return there: Orca must answer Return with more than the key's name.
open_page() {
  local name=$1 strip tabs=() at want i mark
  strip=$(strip_of "$name")
  # Back up to the strip from its own page; Tab on to the other strip.
  local press=Tab wanted=$sidebar_tab
  [ "$strip" != "$current_strip" ] || press=shift+Tab
  tabs=("${SIDEBAR_PAGES[@]}")
  if [ "$strip" = main ]; then
    tabs=("${MAIN_PAGES[@]}")
    wanted=$main_tab
  fi
  focused | grep -Eq "$wanted" || tab_to "$press" "$wanted"
  current_strip=$strip
  for i in "${!tabs[@]}"; do
    [ "${tabs[i]}" != "$(focused_tab)" ] || at=$i
    [ "${tabs[i]}" != "$name" ] || want=$i
  done
  while [ "$at" -lt "$want" ]; do
    at=$((at + 1))
    key_to Right "^\[page tab \| $(escaped "${tabs[at]}")\]$"
  done
  while [ "$at" -gt "$want" ]; do
    at=$((at - 1))
    key_to Left "^\[page tab \| $(escaped "${tabs[at]}")\]$"
  done
  settle 1 5
  mark=$(lines)
  key Return
  wait_until "$SPEECH_TIMEOUT" said_more_than_keys "$mark" || true
  settle 1 3
  said_more_than_keys "$mark" ||
    fail "Return on the page tab $name was not answered: Orca spoke only $(quoted_since "$mark")"
  answer_since=$mark
}
# The strip whose page has the focus: the sidebar's at the start.
current_strip=sidebar
# The objects Tab reaches first on each page, by the page's name: its tab's Tab goes there.
declare -A FIRST_STOP=(
  [Control]='^\[filler \| Control\]$'
  [Performance]='^\[filler \| Performance\]$'
  [Fleet]='^\[filler \| Fleet\]$'
  [Safety]='^\[filler \| Safety\]$'
  [Alerts]='^\[filler \| Alerts\]$'
  [Settings]='^\[filler \| Settings\]$'
  [Help]='^\[filler \| Help\]$'
  [Live View]='^\[filler \| Overview\]$'
  [Fleet Status]='^\[filler \| Fleet Miners\]$'
  [Diagnostics]='^\[filler \| Diagnostics\]$'
)
# Tab from the tab of page $1, just opened: the focus must land on the page's first stop.
tab_into_page() {
  local name=$1
  press_for_focus Tab
  if ! focused | grep -Eq "${FIRST_STOP[$name]}"; then
    fail "Tab after opening $name went to $(focused), not into the page (its first stop: ${FIRST_STOP[$name]})"
    return 1
  fi
  echo "   $name: Return answered with $(quoted_since "$answer_since" | cut -c1-80); Tab: $(focused)"
}
# The window's place and size, and its window manager's state words.
window_geometry() { xdotool getwindowgeometry "$window" | sed -nE 's/^ *(Position|Geometry): ([0-9x,]+).*$/\2/p' | paste -sd ' ' -; }
window_states() { xprop -id "$window" _NET_WM_STATE 2>/dev/null | sed -E 's/^[^=]*= ?//'; }
maximised() { window_states | grep -q _NET_WM_STATE_MAXIMIZED_VERT && window_states | grep -q _NET_WM_STATE_MAXIMIZED_HORZ; }
# The number of lines "appearance applied" in the program's log.
rebuilds() { grep -c ' appearance applied: ' "$program_log" 2>/dev/null || true; }
# Presses $1 and checks that the focus moves to $2; a failure of the task that goes on.
key_expect() {
  press_for_focus "$1"
  focused | grep -Eq "$2" || fail "$1 did not move the focus to $2 (focus: $(focused))"
}
# Picks, in the option menu that has the focus, the choice $1 lines below the current one
# (Alt+Down opens it, Down moves, Return takes), and waits for the window's rebuild in the new
# look and for Orca to have spoken of the focus after it.
pick_and_rebuild() {
  local below=$1 count mark i
  count=$(rebuilds)
  key alt+Down
  for ((i = 0; i < below; i++)); do key Down; done
  mark=$(lines)
  key Return
  rebuilt() { [ "$(rebuilds)" -gt "$1" ]; }
  wait_until "$REBUILD_TIMEOUT" rebuilt "$count" ||
    fail_now "the window was not rebuilt within ${REBUILD_TIMEOUT} s; the program's log ends: $(tail -n 2 "$program_log")"
  echo "   the program's log: $(grep ' appearance applied: ' "$program_log" | tail -n 1)"
  settle 1 5
  show_spoken "$mark" "after the choice Orca spoke"
}
# After a rebuild: the focus is on the menu $1 again, and Tab or shift+Tab ($2) goes on to the
# control beside it ($3), as from where the focus was before the rebuild.
focus_kept_on() {
  if ! focused | grep -Eq "^\[combo box \| $(escaped "$1")\]$"; then
    fail "after the rebuild the focus was not on $1 again: $(focused)"
  fi
  key_expect "$2" "^\[combo box \| $(escaped "$3")\]$"
}

# --- The tasks -------------------------------------------------------------------------------
# Each task_<name> is one task of the list below. Tasks run in this order, one after the
# other, each from where the last one left the focus; a new task goes where what it needs has
# been done (the fleet's after Connect, say) and says in its last line what it showed.
TASKS=(start option_menu password connect live_view_tile pages help focus_after_theme focus_after_size
  file_dialog option_menu_escape hot_connect save_pool_login review_after_announcements diagnostics
  fleet_status)

# What the window says of its own accord (scripts/orca-check-voice.sh).
. "$here/orca-check-voice.sh"
task_hot_connect() {
  voice_hot_connect
  # Diagnostics shows the miner connected last.
  DIAGNOSTICS_VALUE="$HOT_TMAX.0 C"
  passed "a hot miner's connection and its danger both spoken"
}
task_save_pool_login() {
  voice_save_pool_login
  passed "Save Pool Login answered by voice"
}
task_review_after_announcements() {
  voice_flat_review
  passed "no announcement read again by flat review"
}

task_start() {
  begin_step "start" "the program's window gets the keyboard focus"
  echo "   Orca $(/usr/bin/python3 -c 'from orca.orca_platform import version; print(version)'), Qt $(dpkg-query -W -f='${Version}' libqt6gui6 2>/dev/null), Openbox $(dpkg-query -W -f='${Version}' openbox 2>/dev/null)"
  (cd "$work" && exec "$program/quillmont" >"$work/program.out" 2>&1) &
  pids+=($!)
  window=""
  find_window() {
    window=$(xdotool search --onlyvisible --name '^Quillmont Controller$' 2>/dev/null | head -n 1)
    [ -n "$window" ]
  }
  wait_until "$START_TIMEOUT" find_window ||
    fail_now "no window \"Quillmont Controller\" appeared within ${START_TIMEOUT} s: $(tail -n 3 "$work/program.out")"
  xdotool windowactivate "$window" 2>/dev/null || xdotool windowfocus "$window"
  first_focus() { [ -n "$(focused)" ]; }
  wait_until "$START_TIMEOUT" first_focus || fail_now "the program told Orca of no focused control within ${START_TIMEOUT} s"
  settle 1 10
  echo "   focus: $(focused)"
  show_spoken "$step_mark"
}

task_option_menu() {
  begin_step "option menu" "Tab to $OPTION_MENU, whose choice is \"$OPTION_CHOICE\""
  tab_to Tab "^\[combo box \| $OPTION_MENU\]$"
  settle 1 5
  show_spoken "$arrival" "on its focus Orca spoke"
  if ! spoken_since "$arrival" | grep -Fq -- "$OPTION_CHOICE"; then
    fail "the choice \"$OPTION_CHOICE\" was not spoken when $OPTION_MENU got the focus; Orca spoke only: $(quoted_since "$arrival")"
  fi
  passed "the option menu's choice spoken"
}

task_password() {
  local mark i c leaks
  begin_step "password" "type \"$PASSWORD\", then BackSpace, into Miner Admin Pass (Performance page)"
  open_page Performance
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
  passed "no password character spoken"
}

task_connect() {
  local mark connected_line
  begin_step "Connect" "Return on Connect (Control page), the fake miner on 127.0.0.1:$port"
  open_page Control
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
  passed "\"Connected\" spoken"
}

task_live_view_tile() {
  local mark first_stop captions values
  begin_step "tile" "\"$TILE_CAPTION\" and its value \"$TILE_VALUE\" on Live View, by Tab and by flat review"
  tab_to Tab '^\[page tab \| Live View\]$'
  current_strip=main
  mark=$(lines)
  # Tab through the page until the focus leaves it for the sidebar's tab; then back to the
  # page's first stop and Orca's flat review from there.
  tab_to Tab "$sidebar_tab" 1
  first_stop=${path[0]}
  tab_to shift+Tab "^$(escaped "$first_stop")$" 1
  settle 1 5
  flat_review 6
  show_spoken "$mark" "through the page and its flat review Orca spoke"
  if ! said_item "$mark" "$TILE_CAPTION" "$TILE_VALUE"; then
    captions=$(spoken_since "$mark" | grep -F -- "$TILE_CAPTION" | sed -E 's/ +$//; s/.*/"&"/' | paste -sd ' ' -)
    values=$(spoken_since "$mark" | grep -F -- "$TILE_VALUE" | sed -E 's/ +$//; s/.*/"&"/' | paste -sd ' ' -)
    fail "no utterance held \"$TILE_CAPTION\" followed by its value \"$TILE_VALUE\"; the caption came in: ${captions:-(none)}; the value in: ${values:-(none)}"
  fi
  passed "the Live View tile's caption spoken with its value"
}

task_pages() {
  local name
  begin_step "pages" "open each of the ten pages by its tab (arrows, then Return), then Tab into it"
  for name in "${SIDEBAR_PAGES[@]}" "${MAIN_PAGES[@]}"; do
    open_page "$name"
    tab_into_page "$name" || true
    # Back to the page's tab for the next one.
    tab_to shift+Tab "$any_tab" 1
  done
  passed "Return on each page tab answered and Tab entered each of the ten pages"
}

task_diagnostics() {
  local mark
  begin_step "Diagnostics" "\"$DIAGNOSTICS_CAPTION\" and its value \"$DIAGNOSTICS_VALUE\" by Tab and flat review"
  open_page Diagnostics
  tab_into_page Diagnostics || fail_now "the Diagnostics page could not be entered"
  settle 1 5
  mark=$(lines)
  flat_review 8
  show_spoken "$answer_since" "on the page and its flat review Orca spoke"
  said_item "$answer_since" "$DIAGNOSTICS_CAPTION" "$DIAGNOSTICS_VALUE" ||
    fail "no utterance held the tile \"$DIAGNOSTICS_CAPTION\" with its value \"$DIAGNOSTICS_VALUE\": $(quoted_since "$answer_since" | cut -c1-400)"
  passed "a Diagnostics tile heard with its value"
}

task_fleet_status() {
  local mark
  begin_step "Fleet Status" "Connect Fleet (Fleet page), then the miner \"${FLEET_MINERS[0]}\" on Fleet Status"
  open_page Fleet
  tab_to Tab '^\[push button \| Connect Fleet\]$'
  settle 1 5
  key Return
  fleet_up() { [ "$(grep -c ' INFO .*miner connected$' "$program_log" 2>/dev/null)" -ge 3 ]; }
  wait_until "$CONNECT_TIMEOUT" fleet_up ||
    fail_now "the fleet's miners did not connect within ${CONNECT_TIMEOUT} s; the program's log ends: $(tail -n 3 "$program_log")"
  open_page "Fleet Status"
  tab_into_page "Fleet Status" || fail_now "the Fleet Status page could not be entered"
  settle 1 5
  flat_review 10
  show_spoken "$answer_since" "on the page and its flat review Orca spoke"
  said "$answer_since" "(^|[^A-Za-z])$(escaped "${FLEET_MINERS[0]}")[.,:]? .*Connected" ||
    fail "the miner \"${FLEET_MINERS[0]}\" was not heard with its state: $(quoted_since "$answer_since" | cut -c1-400)"
  passed "a Fleet Status miner heard with its state"
}

task_help() {
  local mark
  begin_step "Help" "the Help text read line by line"
  open_page Help
  tab_into_page Help || fail_now "the Help page could not be entered"
  key_expect Tab "^\[text \| $(escaped "$HELP_TITLE")\]$"
  settle 1 5
  mark=$(lines)
  key Down
  key Down
  settle 1 5
  show_spoken "$answer_since" "on the page and by line Orca spoke"
  said "$answer_since" "$(escaped "$HELP_TITLE")" && said "$answer_since" "$(escaped "$HELP_WORDS")" ||
    fail "the help text (\"$HELP_TITLE\", \"$HELP_WORDS\") was not heard: $(quoted_since "$answer_since" | cut -c1-400)"
  said_more_than_keys "$mark" || fail "Down in the help text read no line"
  passed "the Help text heard by line"
}

task_focus_after_theme() {
  local mark place
  begin_step "theme" "a new UI Theme: the focus stays on its menu, and the window where it was"
  open_page Settings
  tab_to Tab '^\[combo box \| UI Theme\]$'
  settle 1 5
  place=$(window_geometry)
  pick_and_rebuild 1
  [ "$(window_geometry)" = "$place" ] || fail "the window moved or changed size: $place, now $(window_geometry)"
  focus_kept_on "UI Theme" Tab "UI Size"
  passed "the focus kept after a theme change"
}

task_focus_after_size() {
  begin_step "size" "a new UI Size in a maximised window: the focus stays on its menu, the window maximised"
  wmctrl -i -r "$window" -b add,maximized_vert,maximized_horz
  wait_until "$FOCUS_TIMEOUT" maximised || fail_now "the window manager did not maximise the window: $(window_states)"
  tab_to Tab '^\[combo box \| UI Size\]$'
  settle 1 5
  pick_and_rebuild 1
  focus_kept_on "UI Size" shift+Tab "UI Theme"
  maximised || fail "the window is no longer maximised after the new UI Size: $(window_states)"
  echo "   the window's state: $(window_states)"
  # A page built after the rebuild is entered as well.
  open_page Performance
  tab_into_page Performance || true
  passed "the focus kept after a size change, the window maximised"
}

task_file_dialog() {
  local i c
  begin_step "file dialog" "Choose KDIMG (Settings page), the file name typed and Return: the focus back in the window"
  open_page Settings
  tab_to Tab '^\[push button \| Choose KDIMG\]$'
  settle 1 5
  key Return
  in_dialog() { focused | grep -Eq '^\[text \| '; }
  wait_until "$DIALOG_TIMEOUT" in_dialog || fail_now "the file dialog's File name field did not get the focus: $(focused)"
  settle 1 5
  echo "   the display's focus: $(x_focus)"
  for ((i = 0; i < ${#IMAGE_FILE}; i++)); do
    c=${IMAGE_FILE:i:1}
    case $c in
      .) key period ;;
      *) key "$c" ;;
    esac
  done
  settle 1 5
  back() { focused | grep -Eq '^\[push button \| Choose KDIMG\]$'; }
  hold_key Return "$DIALOG_TIMEOUT" back ||
    fail "after Return in the file dialog the focus did not come back to Choose KDIMG: $(focused)"
  settle 1 5
  show_spoken "$step_mark" "Orca spoke"
  key_expect Tab '^\[push button \| Inspect Image\]$'
  passed "the focus back in the window after the file dialog"
}

task_option_menu_escape() {
  local mark
  begin_step "Escape" "Escape out of the open UI Theme menu (Settings page): the menu is said again"
  open_page Settings
  tab_to Tab '^\[combo box \| UI Theme\]$'
  settle 1 5
  key alt+Down
  menu_open() { focused | grep -Eq '^\[menu item \| '; }
  wait_until "$DIALOG_TIMEOUT" menu_open || fail_now "alt+Down did not open the menu: the focus is on $(focused)"
  settle 1 5
  mark=$(lines)
  key Escape
  menu_said() { said "$mark" '(^|[^A-Za-z])UI Theme'; }
  wait_until "$SPEECH_TIMEOUT" menu_said || true
  settle 1 3
  show_spoken "$mark" "after Escape Orca spoke"
  menu_said || fail "after Escape the menu was not said again: Orca spoke only $(quoted_since "$mark")"
  focused | grep -Eq '^\[combo box \| UI Theme\]$' || fail "after Escape the focus is not on UI Theme: $(focused)"
  passed "the option menu said again after Escape"
}

# --- The run ---------------------------------------------------------------------------------
answer_since=0
run=("$@")
[ ${#run[@]} -gt 0 ] || run=("${TASKS[@]}")
task_start
for task in "${run[@]}"; do
  [ "$task" != start ] || continue
  declare -F "task_$task" >/dev/null || die "no task \"$task\"; the tasks: ${TASKS[*]}"
  "task_$task"
done
finish
