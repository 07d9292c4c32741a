#!/usr/bin/env bash
# The local Firebase environment of velmo Desktop: Authentication, Cloud Firestore
# and a Storage stand-in, each on a fixed loopback port, for the demo project
# "demo-velmo" (no sign-in to Google and no network needed).
#
#   tools/firebase/emulators.sh start [--data <folder>]
#                                        start all three and wait until each answers; with a
#                                        data folder they begin with what it holds, and stop
#                                        saves into it what they hold then
#                                        (refused while another start or run holds the state folder);
#                                        a signal during the start stops what it started and fails it
#   tools/firebase/emulators.sh stop     save, then stop what `start` started (by its recorded pids),
#                                        in a session of its own that no signal of a terminal reaches;
#                                        exits 1 when a save failed. Only the process that ran the
#                                        start may stop it while that process runs (make run's script,
#                                        with-emulators.sh, a person's shell); once it has ended, anyone
#                                        may stop what it left
#   tools/firebase/emulators.sh status   list them, and the process that started them while it runs;
#                                        exits 0 only when all three are up
#   tools/firebase/with-emulators.sh <command...>
#                                        start, run the command, stop; exits with the command's code
#
# Services:
#   Authentication   127.0.0.1:9099  firebase-tools from node_modules (config firebase.json here;
#                                    it also holds 127.0.0.1:4400 for its hub and :4500 for its log stream)
#   Cloud Firestore  127.0.0.1:8080  the Google Cloud CLI's emulator (Debian package
#                                    google-cloud-cli-firestore-emulator) on Java 17, rules firestore.rules,
#                                    with the listen-serializer agent (built with javac on first start)
#   Storage          127.0.0.1:9199  storage-standin/server.js (Node; objects in memory, or in the
#                                    data folder), rules of storage.rules
# Without --data every start is empty (the tests rely on that). The data folder holds auth/
# (the Authentication emulator's import, and its export on exit, which it writes into the state
# folder), firestore/ (an export taken through the Firestore emulator's export endpoint just before
# it stops; its own export on exit fails with this emulator) and storage/ (written through by the
# stand-in). The services of a start hold a lock on the state folder while they live.
# The page's emulator build and the phone simulator (tools/phone) use these addresses; the
# storage bucket name is free (the stand-in keeps one namespace per bucket).
#
# Environment:
#   VELMO_EMULATOR_STATE   folder for pids, logs and the lock of a run (default
#                          ${TMPDIR:-/tmp}/velmo-emulators-<uid>-<network namespace>)
#   VELMO_GCLOUD_SDK_ROOT  the Google Cloud CLI's root, when `gcloud` is not on PATH
#   JAVA                   the java program for the Firestore emulator (default: java on PATH)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# The services' ports belong to a network namespace, and so does the state of the services that
# hold them: runs in namespaces of their own (as test runs side by side use) share nothing.
network=$(readlink /proc/self/ns/net 2>/dev/null | tr -dc 0-9) || true
state=${VELMO_EMULATOR_STATE:-${TMPDIR:-/tmp}/velmo-emulators-$(id -u)${network:+-$network}}
project=demo-velmo
host=127.0.0.1
ready_timeout=90
# Set when a signal asks a start to end (see start).
ended=

services=(auth firestore storage)
declare -A port=([auth]=9099 [firestore]=8080 [storage]=9199)
declare -A title=([auth]=Authentication [firestore]="Cloud Firestore" [storage]="Storage stand-in")

# Every line goes through these: the terminal may be gone (a write fails with EIO), and that must
# end neither a start nor a stop.
note() { echo "[emulators] $*" 2>/dev/null || true; }
warn() { echo "[emulators] $*" >&2 2>/dev/null || true; }

fail() {
  warn "$*"
  exit 1
}

answers() { curl -s -o /dev/null --max-time 2 "http://$host:$1/"; }

# Field $2 of /proc/<pid>/stat, counted from the process state (1) on: the command name before it
# may hold blanks. Empty when there is no such process.
stat_field() { awk -v field="$2" '{ sub(/^.*\) /, ""); print $field }' "/proc/$1/stat" 2>/dev/null; }
process_started() { stat_field "$1" 20; }

# A recorded pid counts only while it still leads the process group it was started in.
running_pid() {
  local file="$state/$1.pid" pid
  [ -f "$file" ] || return 1
  pid=$(cat "$file")
  [ "$(ps -o pgid= -p "$pid" 2>/dev/null | tr -d ' ')" = "$pid" ] || return 1
  echo "$pid"
}

firestore_emulator() {
  local sdk_root=${VELMO_GCLOUD_SDK_ROOT:-}
  if [ -z "$sdk_root" ]; then
    command -v gcloud >/dev/null ||
      fail "the Google Cloud CLI (gcloud) is not installed, so Cloud Firestore's emulator is missing. It comes with the machine image (Debian packages google-cloud-cli and google-cloud-cli-firestore-emulator from Google's package source, which this project cannot reach); set VELMO_GCLOUD_SDK_ROOT when it lives elsewhere."
    sdk_root=$(gcloud info --format='value(installation.sdk_root)' 2>/dev/null) || fail "'gcloud info' failed"
  fi
  local emulator="$sdk_root/platform/cloud-firestore-emulator/cloud_firestore_emulator"
  [ -x "$emulator" ] ||
    fail "Cloud Firestore's emulator is not installed under $sdk_root (missing $emulator; Debian package google-cloud-cli-firestore-emulator)."
  echo "$emulator"
}

# The Firestore emulator can interleave two answers on one listen stream, which breaks
# gRPC (Node) listeners, and it can announce a write before the reset of a resumed target, which
# then wipes it; listen-serializer/ is a Java agent that lets one answer out at a time and sends a
# target's first answer before any later write. It also keeps a stream from being marked in sync
# past a committed write that it has not announced yet, which would make the client drop that write.
# Built into the state folder and rebuilt when its sources or the emulator change.
listen_serializer() {
  local emulator_jar=$1 jar="$state/listen-serializer.jar" classes="$state/listen-serializer" sources="$here/listen-serializer"
  if [ -f "$jar" ] && [ ! "$emulator_jar" -nt "$jar" ] && [ -z "$(find "$sources" -type f -newer "$jar")" ]; then
    echo "$jar"
    return
  fi
  command -v javac >/dev/null || fail "javac is missing (Debian package openjdk-17-jdk-headless)"
  rm -rf "$classes" && mkdir -p "$classes"
  javac -proc:none --add-exports java.base/jdk.internal.org.objectweb.asm=ALL-UNNAMED -cp "$emulator_jar" \
    -d "$classes" "$sources"/velmo/emulator/*.java >&2 || fail "could not build the Firestore emulator's listen serializer"
  # Written beside and renamed into place: a start ended while it packages leaves no half jar that
  # the next start would take as built.
  jar cfm "$jar.new" "$sources/manifest.txt" -C "$classes" velmo && mv "$jar.new" "$jar" ||
    fail "could not package the listen serializer"
  echo "$jar"
}

check_prerequisites() {
  [ -x "$root/node_modules/.bin/firebase" ] || fail "firebase-tools is missing: run tools/setup/install-deps.sh"
  command -v "${JAVA:-java}" >/dev/null || fail "java is missing (the Firestore emulator needs Java 17)"
  command -v curl >/dev/null || fail "curl is missing"
  for service in "${services[@]}"; do
    if answers "${port[$service]}"; then
      fail "port ${port[$service]} on $host is already in use, so ${title[$service]} cannot start (is another copy of the emulators running?)"
    fi
  done
}

# Whether the process has made its own session (setsid) or has ended.
settled() {
  local run_state
  run_state=$(stat_field "$1" 1)
  [ -z "$run_state" ] || [ "$run_state" = Z ] || [ "$(stat_field "$1" 4)" = "$1" ]
}

# The end of a start is acted on here, between its steps, where every service launched so far is
# recorded and reachable by its group (see start).
give_up_if_ended() {
  [ -z "$ended" ] || exit 1
}

launch() {
  local service=$1
  shift
  # setsid makes the service lead its own process group, so that stop reaches its children too.
  (cd "$state" && exec setsid "$@" >"$state/$service.log" 2>&1 </dev/null) &
  echo $! >"$state/$service.pid"
  # Until then a stop would not find it by its group, and it would live on.
  until settled $!; do sleep 0.01; done
  give_up_if_ended
}

wait_until_ready() {
  local service=$1 deadline=$((SECONDS + ready_timeout))
  until answers "${port[$service]}"; do
    give_up_if_ended
    if ! running_pid "$service" >/dev/null; then
      tail -n 20 "$state/$service.log" >&2 || true
      fail "${title[$service]} ended while starting (log: $state/$service.log)"
    fi
    [ $SECONDS -lt $deadline ] || fail "${title[$service]} did not answer on $host:${port[$service]} within ${ready_timeout}s (log: $state/$service.log)"
    sleep 0.1
  done
}

elapsed_since() { awk -v start="$1" -v now="$EPOCHREALTIME" 'BEGIN { printf "%.1f", now - start }'; }

# The data folder's files (see the head of this file); firestore/ is replaced whole at each save.
firestore_export_name=velmo
# The file that --import-data reads, inside the folder of an export.
firestore_export_mark=$firestore_export_name/$firestore_export_name.overall_export_metadata

# The file that marks an Authentication export whole (the emulator writes it last).
auth_export_mark=firebase-export-metadata.json
# Where the Authentication emulator exports on exit: it moves its export into place from a temporary
# folder in its working folder, the state folder, so that move is a rename.
auth_export() { echo "$state/auth-export"; }

# A save is written whole beside the folder it replaces (<name>.new, marked whole by <mark> inside)
# and swapped in by two renames, the previous save renamed aside first (<name>.old), so that an end
# at any step leaves a complete save. Fails, keeping the previous save, when the new one is not whole.
swap_in_save() {
  local data=$1 name=$2 mark=$3 fresh="$1/$2.new" old="$1/$2.old"
  if [ -f "$fresh/$mark" ] && { [ ! -d "$data/$name" ] || mv "$data/$name" "$old"; } && mv "$fresh" "$data/$name"; then
    rm -rf "$old"
    return 0
  fi
  [ -d "$data/$name" ] || [ ! -d "$old" ] || mv "$old" "$data/$name" || true
  rm -rf "$fresh" || true
  return 1
}

# After an end between swap_in_save's renames the folder to start from is whichever complete one is left.
recover_save() {
  local data=$1 name=$2 mark=$3
  if [ ! -d "$data/$name" ]; then
    if [ -f "$data/$name.new/$mark" ]; then
      mv "$data/$name.new" "$data/$name" || return 1
    elif [ -d "$data/$name.old" ]; then
      mv "$data/$name.old" "$data/$name" || return 1
    fi
  fi
  rm -rf "$data/$name.old"
}

# The process that ran the start owns what it started (make run's script, with-emulators.sh, a
# person's shell), recorded with its start time, so that a later process given the same pid is not
# taken for it. The record goes when a stop begins.
owner_file=owner
record_owner() { echo "$PPID $(process_started "$PPID")" >"$state/$owner_file"; }

# Whether the recorded owner is the process $1 (default: whichever it is) and still runs.
owner_runs() {
  local pid started
  read -r pid started 2>/dev/null <"$state/$owner_file" || return 1
  [ "${1:-$pid}" = "$pid" ] && [ "$(stat_field "$pid" 1)" != Z ] && [ "$(process_started "$pid")" = "$started" ]
}

owner_named() {
  local pid started
  read -r pid started 2>/dev/null <"$state/$owner_file"
  echo "pid $pid: $(ps -o args= -p "$pid" 2>/dev/null)"
}

# A stop by another process than the owner would pull the services from under a run that goes on,
# and that run's own stop would later stop whatever has started since.
stoppable_by() {
  owner_runs "$1" || ! owner_runs
}

# One start or run per state folder: two would share its pid files, and the failed one's clean-up
# would stop the other's services. The lock goes with the fd to the services started here. The
# refusal advises only what is safe: the stop only where the owner has ended.
lock_state_folder() {
  exec {lock}>>"$state/lock"
  flock -n "$lock" && return 0
  if owner_runs; then
    fail "the local environment is already starting or running for another run ($(owner_named)); end that run first, and it stops the environment itself"
  fi
  fail "the local environment is already starting or running, left by a run that has ended (state folder $state); stop it with $here/emulators.sh stop"
}

start() {
  local data=${1:-} emulator serializer started_at=$EPOCHREALTIME
  local auth_data=() firestore_data=() storage_data=()
  mkdir -p "$state"
  lock_state_folder
  record_owner
  emulator=$(firestore_emulator)
  check_prerequisites
  rm -rf "$state/data-folder" "$(auth_export)"
  if [ -n "$data" ]; then
    mkdir -p "$data" || fail "cannot create the data folder $data"
    data=$(cd "$data" && pwd)
    recover_save "$data" firestore "$firestore_export_mark" &&
      recover_save "$data" auth "$auth_export_mark" || fail "cannot put back the last save in $data"
    mkdir -p "$data/auth" "$data/storage" || fail "cannot create the data folder $data"
    auth_data=(--import "$data/auth" --export-on-exit "$(auth_export)")
    [ -f "$data/firestore/$firestore_export_mark" ] && firestore_data=(--import-data="$data/firestore/$firestore_export_mark")
    storage_data=(--data "$data/storage")
  fi
  serializer=$(listen_serializer "$(dirname "$emulator")/cloud-firestore-emulator.jar")
  # From the first launch on, an end of the start (a signal, a closed terminal, a failure) stops
  # what it launched. A signal is acted on between steps (give_up_if_ended): acted on at once, it
  # could come between a launch and its record, or before the service has made the group that
  # the stop ends, and that service would live on.
  trap abandon_start EXIT
  trap 'ended=1' INT TERM HUP
  # TMPDIR keeps firebase-tools' hub locator file with this run's state.
  launch auth env TMPDIR="$state" "$root/node_modules/.bin/firebase" emulators:start --only auth --project "$project" \
    --config "$here/firebase.json" "${auth_data[@]}"
  launch firestore env JAVA_TOOL_OPTIONS="${JAVA_TOOL_OPTIONS:+$JAVA_TOOL_OPTIONS }-javaagent:$serializer" \
    "$emulator" start --host="$host" --port="${port[firestore]}" --rules="$here/firestore.rules" --project_id="$project" \
    "${firestore_data[@]}"
  launch storage node "$here/storage-standin/server.js" --port "${port[storage]}" --project "$project" "${storage_data[@]}"
  for service in "${services[@]}"; do
    wait_until_ready "$service"
    note "${title[$service]} answers on $host:${port[$service]} after $(elapsed_since "$started_at")s"
  done
  give_up_if_ended
  # A signal from here on only marks the start ended: it is through, and its caller stops it.
  trap - EXIT
  # Recorded only now: a start that failed half-way must not save over the folder.
  if [ -n "$data" ]; then
    echo "$data" >"$state/data-folder"
    note "data kept in $data"
  fi
  note "ready (project $project; logs in $state)"
}

# A start that ends half-way (it failed, a signal or a closed terminal ended it) stops what it has
# started; no signal cuts that short. It has recorded no data folder yet, so the stop saves nothing
# over the last save.
abandon_start() {
  trap '' INT TERM HUP PIPE
  if [ -n "$ended" ]; then warn "start ended; stopping what was started"; else warn "start failed; stopping what was started"; fi
  stop >/dev/null
}

saved_data_folder() { cat "$state/data-folder" 2>/dev/null; }

# Takes the export beside the last one and swaps it in (swap_in_save). Fails, saying so, without
# stopping anything: the services are stopped either way.
save_firestore() {
  local data=$1 fresh="$1/firestore.new" body
  running_pid firestore >/dev/null || return 0
  if rm -rf "$fresh" && mkdir -p "$fresh" &&
    body=$(node -e 'console.log(JSON.stringify({ database: `projects/${process.argv[1]}/databases/(default)`,
      export_directory: process.argv[2], export_name: process.argv[3] }))' "$project" "$fresh" "$firestore_export_name") &&
    curl -sf -o /dev/null --max-time 120 -X POST -H 'Content-Type: application/json' -d "$body" \
      "http://$host:${port[firestore]}/emulator/v1/projects/$project:export" &&
    swap_in_save "$data" firestore "$firestore_export_mark"; then
    note "saved Cloud Firestore's data in $data/firestore"
    return 0
  fi
  rm -rf "$fresh" || true
  warn "could not save Cloud Firestore's data; $data/firestore keeps the previous save"
  return 1
}

# The Authentication emulator has exported on its way out into the state folder, which may lie on
# another filesystem: the export is copied beside the last save and swapped in (swap_in_save).
save_auth() {
  local data=$1 fresh="$1/auth.new"
  if [ -f "$(auth_export)/$auth_export_mark" ] && rm -rf "$fresh" && cp -a "$(auth_export)" "$fresh" &&
    swap_in_save "$data" auth "$auth_export_mark"; then
    note "saved the accounts in $data/auth"
    return 0
  fi
  rm -rf "$fresh" || true
  warn "could not save the accounts; $data/auth keeps the previous save"
  return 1
}

# A group whose members have all ended is gone, even while a member waits to be reaped (a
# container's first process may reap late): kill -0 would still find it.
group_alive() {
  local member run_state
  for member in $(pgrep -g "$1" 2>/dev/null); do
    run_state=$(stat_field "$member" 1)
    [ -n "$run_state" ] && [ "$run_state" != Z ] && return 0
  done
  return 1
}

# Ends the whole process group (the Firestore wrapper script and its java, for one),
# waiting up to 10 s for it to go before killing what is left. The pid file goes while the
# service still holds the state folder's lock: once the last one has gone, a next start may
# already have written its own.
stop_service() {
  local service=$1 pid
  pid=$(running_pid "$service") || pid=
  rm -f "$state/$service.pid"
  [ -n "$pid" ] || return 0
  kill -TERM -- "-$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    group_alive "$pid" || break
    sleep 0.1
  done
  if group_alive "$pid"; then kill -KILL -- "-$pid" 2>/dev/null || true; fi
  note "stopped ${title[$service]} (pid $pid)"
}

# The Authentication emulator exports its accounts on the way out (--export-on-exit). Every write
# into the data folder happens while a service still holds the state folder's lock, so that no next
# start reads the folder half-saved.
stop() {
  local data saved=0
  rm -f "$state/$owner_file"
  if data=$(saved_data_folder); then
    note "saving into $data"
    save_firestore "$data" || saved=1
    stop_service auth
    save_auth "$data" || saved=1
  fi
  rm -f "$state/data-folder"
  for service in "${services[@]}"; do stop_service "$service"; done
  return $saved
}

status() {
  local all_up=0 pid data
  for service in "${services[@]}"; do
    if pid=$(running_pid "$service") && answers "${port[$service]}"; then
      echo "${title[$service]}: running (pid $pid) on $host:${port[$service]}"
    else
      echo "${title[$service]}: not running"
      all_up=3
    fi
  done
  if data=$(saved_data_folder); then echo "Data kept in: $data"; fi
  if owner_runs; then echo "Started by: $(owner_named)"; fi
  return $all_up
}

case "${1:-}" in
  start)
    case "${2:-}" in
      "") start ;;
      --data) [ -n "${3:-}" ] || fail "--data needs a folder"; start "$3" ;;
      *) echo "usage: $0 start [--data <folder>]" >&2; exit 2 ;;
    esac
    ;;
  stop)
    # The stop saves the data: in a session of its own no signal of a terminal reaches it (a second
    # Ctrl-C, the terminal's close; Node resets the signals that this script ignores). The copy
    # in that session is told who asked for the stop.
    caller=${VELMO_EMULATORS_STOP_CALLER:-$PPID}
    [ "$(ps -o sid= -p $$ | tr -d ' ')" = $$ ] ||
      VELMO_EMULATORS_STOP_CALLER=$caller exec setsid -w "$0" stop </dev/null
    trap '' INT TERM HUP PIPE
    stoppable_by "$caller" ||
      fail "not stopped: the local environment belongs to a run that is still going ($(owner_named)); that run stops it when it ends"
    stop
    ;;
  status) status ;;
  *) echo "usage: $0 start [--data <folder>]|stop|status" >&2; exit 2 ;;
esac
