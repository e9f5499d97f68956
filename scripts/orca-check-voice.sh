# What the window says under Orca of its own accord, as tasks of scripts/orca-check.sh, which
# sources this file and runs these steps as its last tasks (every helper used here,
# key, tab_to, key_to, settle, spoken_since, begin_step, fail, fail_now, is the check's):
#   5. a miner that is already hot at its first poll: after Return on Connect both "Connected"
#      and the watchdog's danger are spoken,
#   6. Save Pool Login (Performance page): its result is spoken,
#   7. no announcement spoken in the run is read again by Orca's flat review of the window.
# Every wait is on what Orca logged or the program wrote, each bounded by the check's limits.

# The fake miner's hottest chip, and what the watchdog calls that.
HOT_TMAX=95
HOT_DANGER="Watchdog Critical"
POOL_LOGIN_ANSWER="pool passwords saved to encrypted local store"

voice_mark=0

# The texts Orca spoke as notifications after line $1, one a line, without the role word and
# the full stop Orca puts after the text.
notifications_since() {
  spoken_since "$1" | sed -n -E 's/^notification (.*[^. ])[. ]*$/\1/p'
}

voice_hot_connect() {
  begin_step "hot miner" "Connect to a second fake miner whose chips read $HOT_TMAX C from its first poll"
  voice_mark=$step_mark
  mkfifo "$work/hot-input"
  "$build/tests/fake_stock_miner" --tmax "$HOT_TMAX" <"$work/hot-input" >"$work/hot.log" 2>&1 &
  pids+=($!)
  exec 8>"$work/hot-input"
  wait_until "$START_TIMEOUT" grep -qs '^listening on ' "$work/hot.log" ||
    fail_now "the hot fake miner did not start: $(cat "$work/hot.log")"
  hot_port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/hot.log")
  [ -n "$hot_port" ] || fail_now "the hot fake miner said: $(cat "$work/hot.log")"
  echo "   the hot fake miner on 127.0.0.1:$hot_port"
  # The sidebar's Control page: its Port, then Connect.
  # Only the shown page's tab is a Tab stop of its strip: the Control page is opened by its tab.
  open_page Control
  tab_to Tab '^\[text \| Port\]$'
  key ctrl+a
  local i
  for ((i = 0; i < ${#hot_port}; i++)); do key "${hot_port:i:1}"; done
  tab_to Tab '^\[push button \| Connect\]$'
  settle 1 5
  local mark before
  before=$(grep -c ' INFO miner connected$' "$program_log" 2>/dev/null || true)
  mark=$(lines)
  key Return
  connected_again() { [ "$(grep -c ' INFO miner connected$' "$program_log" 2>/dev/null || true)" -gt "$before" ]; }
  wait_until "$CONNECT_TIMEOUT" connected_again ||
    fail_now "the program did not connect to the hot fake miner within ${CONNECT_TIMEOUT} s; its log ends: $(tail -n 2 "$program_log")"
  said_connected_hot() { spoken_since "$mark" | grep -Eq "(^|[^A-Za-z])Connected to 127\.0\.0\.1:$hot_port([^0-9]|$)"; }
  said_danger() { spoken_since "$mark" | grep -Fq -- "$HOT_DANGER"; }
  said_both() { said_connected_hot && said_danger; }
  wait_until "$SPEECH_TIMEOUT" said_both || true
  settle 1 3
  show_spoken "$mark" "after Return Orca spoke"
  said_connected_hot ||
    fail "the program connected to the hot miner, but \"Connected to 127.0.0.1:$hot_port\" was not spoken within ${SPEECH_TIMEOUT} s; Orca spoke only: $(quoted_since "$mark")"
  said_danger ||
    fail "the hot miner's danger (\"$HOT_DANGER\") was not spoken within ${SPEECH_TIMEOUT} s; Orca spoke only: $(quoted_since "$mark")"
}

voice_save_pool_login() {
  begin_step "Save Pool Login" "Return on Save Pool Login (Performance page): its result is spoken"
  open_page Performance
  tab_to Tab '^\[push button \| Save Pool Login\]$'
  settle 1 5
  local mark
  mark=$(lines)
  key Return
  said_answer() { spoken_since "$mark" | grep -Fq -- "$POOL_LOGIN_ANSWER"; }
  wait_until "$SPEECH_TIMEOUT" said_answer || true
  settle 1 3
  show_spoken "$mark" "after Return Orca spoke"
  said_answer ||
    fail "\"$POOL_LOGIN_ANSWER\" was not spoken within ${SPEECH_TIMEOUT} s; Orca spoke only: $(quoted_since "$mark")"
  [ "$(focused)" = "[push button | Save Pool Login]" ] || fail "the focus left Save Pool Login: $(focused)"
}

voice_flat_review() {
  begin_step "flat review" "Orca's flat review of the window from its top reads no announcement spoken before"
  local told
  told=$(notifications_since "$voice_mark")
  if [ -z "$told" ]; then
    fail "no notification was spoken in the steps before"
    return
  fi
  echo "   notifications spoken before:"
  sed 's/^/     | /' <<<"$told"
  settle 1 5
  local mark
  mark=$(lines)
  # Orca's review home (Insert with the keypad's 7, Num Lock off), then the next lines.
  key Insert+KP_Home
  for _ in 1 2 3 4; do key KP_Page_Up; done
  settle 1 5
  show_spoken "$mark" "the window's first lines in flat review"
  local line text read_again=""
  while IFS= read -r line; do
    while IFS= read -r text; do
      [ -n "$text" ] || continue
      case $line in
        "$text"*) read_again+=" \"${line% }\"" ;;
      esac
    done <<<"$told"
  done < <(spoken_since "$mark")
  [ -z "$read_again" ] || fail "flat review read announcements spoken before:$read_again"
  # What Orca took for the window's content: a notification it measured was on screen for it.
  # Read from the file itself: a grep that stops at its match, at the end of a pipe, would end
  # what feeds it early, and the pipe would count as failed.
  awk -v from="$mark" 'NR > from && /FLAT REVIEW: [0-9]* zones found for / { found = 1; exit } END { exit !found }' "$log" ||
    fail "Orca logged no flat review of the window"
  local on_screen
  on_screen=$(tail -n +"$((mark + 1))" "$log" | grep -a 'INFO: Extents for \[notification | ' |
    sed -E 's/^.*Extents for \[notification \| (.*)\] are: .*$/"\1"/' | sort -u | paste -sd ' ' - || true)
  [ -z "$on_screen" ] || fail "Orca's flat review took announcements read before for the window's content: $on_screen"
}

