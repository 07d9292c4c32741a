#!/usr/bin/env bash
# Starts the local Firebase environment and then the program; stops the
# environment and saves its data when the program ends, whichever way a person
# ends the run: Quit in the tray menu, Ctrl-C, TERM to this script, a closed
# terminal. Each of those ends with status 0 once the data is saved; during the
# start, it ends the start at once, what was started is stopped and the data
# folder keeps its last save. The environment keeps its data between runs in
# .local-data/ (or VELMO_LOCAL_DATA); delete that folder while nothing runs to
# start afresh. A second run beside one that starts or runs is refused and
# touches nothing of it. A build for a real Firebase project
# (config/firebase.local.json) needs no local environment. Without a display the
# program runs under an X server of its own, which outlives it. The program
# finds the Claude Code installed with the npm packages when the user has none
# of their own (see link_claude_code).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
exe=$(realpath "$1")
cd "$root"
terminal=$root/tools/run/terminal.py
environment=
starting=
program=
watcher=
ending=
display_server=
run_folder=

# Quit, Ctrl-C, TERM and a closed terminal are how a person ends the run: each
# counts as a clean end once the data is saved. emulators.sh stop keeps the
# signals of the terminal away from the save.
finish() {
  local status=$1
  trap '' INT TERM HUP
  [ -z "$watcher" ] || kill "$watcher" 2>/dev/null || true
  case $status in 129 | 130 | 143) status=0 ;; esac
  # The program has ended by now (run_program waits for it); its X server goes after it.
  [ -z "$display_server" ] || end_group "$display_server" 50
  [ -z "$run_folder" ] || rm -rf "$run_folder"
  if [ -n "$environment" ] && ! "$root/tools/firebase/emulators.sh" stop && [ "$status" -eq 0 ]; then status=1; fi
  [ -z "$program" ] || "$terminal" give-back "$program"
  exit "$status"
}

# TERM to the process group led by $1, KILL when its leader has not ended $2
# tenths of a second later. Just after its fork the leader may not have made
# its group yet; then it has not started its command either, and TERM to it
# alone ends it.
end_group() {
  kill -TERM -- "-$1" 2>/dev/null || kill -TERM "$1" 2>/dev/null || true
  for _ in $(seq 1 "$2"); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL -- "-$1" 2>/dev/null || true
}

# The program's whole process group (velmo and what it started).
end_program() {
  trap '' INT TERM HUP
  end_group "$program" 100
}

# Waits for the child $1 to end, also across the signals that this script traps
# (each of them cuts a wait short, with a status above 128, while the child
# still runs), and returns its status.
wait_for() {
  local status
  while :; do
    status=0
    wait "$1" || status=$?
    if [ "$status" -le 128 ] || ! kill -0 "$1" 2>/dev/null; then return "$status"; fi
  done
}

# The emulators' start runs as a child that an end of the run reaches at once
# (TERM; see the trap below): it then stops what it has started, saving
# nothing, and fails.
start_environment() {
  local status=0
  tools/firebase/emulators.sh start --data "${VELMO_LOCAL_DATA:-$root/.local-data}" &
  starting=$!
  # One that came before $starting was known.
  [ -z "$ending" ] || kill -TERM "$starting" 2>/dev/null || true
  wait_for "$starting" || status=$?
  starting=
  return "$status"
}

# The program looks for Claude Code in ~/.local/bin (the installer's place),
# then for a `claude` in the folder it was started from, which it starts
# through PATH. The program starts in the run's folder, which holds a link to
# the Claude Code of the npm packages and leads its PATH: a user's own Claude
# Code still comes first.
link_claude_code() {
  ln -s "$root/node_modules/.bin/claude" "$run_folder/claude"
}

# Starts an X server for the program when there is no display. The server runs
# in a session of its own, so that nothing meant for the program (Ctrl-C, a
# closed terminal, end_program) reaches it: the program keeps its display while
# it ends its runs, and finish ends the server after it. The server picks a free
# display and lets in only clients that hold the cookie of its authority file;
# the message names both, so that the screenshot command can reach the hidden
# screen. The server is never reset: by default it resets whenever its last
# client leaves, and a client that connects during that reset (the program
# relaunched by an update, a screenshot taken as the program ends) can wait for
# its greeting for ever.
start_display() {
  local cookie number display_folder=$run_folder/display
  mkdir "$display_folder"
  export XAUTHORITY=$display_folder/Xauthority
  cookie=$(mcookie)
  # The server takes every cookie of the file, whatever display its entry
  # names; clients look theirs up under the display, added once it is known.
  # (xauth warns of a file that does not exist yet.)
  : >"$XAUTHORITY"
  xauth -qf "$XAUTHORITY" add :0 . "$cookie"
  mkfifo "$display_folder/number"
  setsid Xvfb -displayfd 3 -nolisten tcp -noreset -auth "$XAUTHORITY" -screen 0 1600x1000x24 \
    3>"$display_folder/number" </dev/null >"$display_folder/log" 2>&1 &
  display_server=$!
  if ! read -r number <"$display_folder/number"; then
    cat "$display_folder/log" >&2
    return 1
  fi
  xauth -qf "$XAUTHORITY" add ":$number" . "$cookie"
  export DISPLAY=:$number
  echo "[run] no display: velmo runs under Xvfb on display $DISPLAY, where nothing shows it."
  echo "[run] to see the window, take a screenshot of that screen:"
  echo "[run]   DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY $root/tools/run/screenshot.sh velmo.png"
}

# Runs the program in a process group of its own that holds the terminal, and
# waits for it; INT, TERM or HUP to this script (the watcher sends HUP when
# the terminal is gone) ends it at once. Returns the program's status.
run_program() {
  local status=0
  (cd "$run_folder" && PATH=$run_folder:$PATH exec "$terminal" foreground "$@") &
  program=$!
  trap end_program INT TERM HUP
  # One that came before this trap.
  [ -z "$ending" ] || end_program
  wait_for "$program" || status=$?
  trap '' INT TERM HUP
  # Whatever of its group outlived it.
  kill -KILL -- "-$program" 2>/dev/null || true
  return "$status"
}

trap 'finish $?' EXIT
# A signal during the start ends the emulators' start at once; the program
# then does not start.
trap 'ending=1; [ -z "$starting" ] || kill -TERM "$starting" 2>/dev/null || true' INT TERM HUP
"$terminal" watch $$ &
watcher=$!
if [ -f "${VELMO_FIREBASE_CONFIG:-config/firebase.local.json}" ]; then
  echo "[run] real Firebase project (${VELMO_FIREBASE_CONFIG:-config/firebase.local.json}): no local emulators"
elif start_environment; then
  environment=1
else
  # A refused, failed or ended start has already stopped what it started, and
  # only that. Ended by the person who started the run, it is a clean end.
  [ -z "$ending" ] || exit 143
  exit 1
fi
[ -z "$ending" ] || exit 143
run_folder=$(mktemp -d "${TMPDIR:-/tmp}/velmo-run.XXXXXX")
if [ -z "${DISPLAY:-}" ]; then
  start_display
  # One that came while the X server started: the program does not start.
  [ -z "$ending" ] || exit 143
fi
link_claude_code
run_program "$exe"
