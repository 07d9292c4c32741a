#!/usr/bin/env bash
# Configures scratch builds of the project with and without a real project's
# settings file, builds only their pages, and reads what they would ship.
#   firebase_settings_build_test.sh <source folder> <scratch folder>
set -uo pipefail
src=$1
scratch=$2
rm -rf "$scratch" && mkdir -p "$scratch"
failures=0
check() {
  local what=$1; shift
  if "$@"; then echo "ok - $what"; else echo "FAIL - $what"; failures=$((failures + 1)); fi
}
page_has() { grep -q -F -- "$2" "$1"/dist/assets/index-*.js; }
app_config_command() { node -e '
  const entries = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const entry = entries.find((e) => e.file.endsWith("config/app_config.cpp"));
  console.log(entry.command);' "$1/compile_commands.json"; }

configure_and_build_page() {  # <name> <settings file>
  cmake -S "$src" -B "$scratch/$1" -DVELMO_FIREBASE_CONFIG="$2" >"$scratch/$1.log" 2>&1 &&
    cmake --build "$scratch/$1" --target page >>"$scratch/$1.log" 2>&1
}

# A real project: its values in the page, no emulator anywhere.
cat >"$scratch/real.json" <<'JSON'
{
  "apiKey": "AIzaSyExample-Key_0123456789abcdefghij",
  "authDomain": "velmo-example.firebaseapp.com",
  "projectId": "velmo-example",
  "storageBucket": "velmo-example.firebasestorage.app",
  "messagingSenderId": "123456789012",
  "appId": "1:123456789012:web:abcdef0123456789",
  "measurementId": "G-EXAMPLE"
}
JSON
if configure_and_build_page real "$scratch/real.json"; then
  for value in AIzaSyExample-Key_0123456789abcdefghij velmo-example.firebaseapp.com velmo-example \
    velmo-example.firebasestorage.app 123456789012 1:123456789012:web:abcdef0123456789; do
    check "real project page carries $value" page_has "$scratch/real" "$value"
  done
  for address in 127.0.0.1:9099 127.0.0.1:8080 127.0.0.1:9199 demo-velmo; do
    check "real project page does not carry $address" bash -c "! grep -q -F -- '$address' '$scratch'/real/dist/assets/index-*.js"
  done
  command=$(app_config_command "$scratch/real")
  check "real project policy has no loopback source" bash -c "! grep -q -F 127.0.0.1 <<<'$command'"
  check "real project policy has no extra connect sources" grep -q -F 'VELMO_CSP_EXTRA_CONNECT=\"\"' <<<"$command"
else
  echo "FAIL - the build with a real project's settings did not build:"; cat "$scratch/real.log"; failures=$((failures + 1))
fi

# No settings file: the emulator build as before.
if configure_and_build_page local "$scratch/absent.json"; then
  for value in demo-velmo-local-key-0000000000000000000 http://127.0.0.1:9099 127.0.0.1:8080 127.0.0.1:9199; do
    check "local page carries $value" page_has "$scratch/local" "$value"
  done
  command=$(app_config_command "$scratch/local")
  check "local policy lets the page reach the emulators" grep -q -F 'ws://127.0.0.1:8080' <<<"$command"
else
  echo "FAIL - the local build did not build:"; cat "$scratch/local.log"; failures=$((failures + 1))
fi

# A malformed settings file stops the configuration with one line naming the fault.
bad_file_case() {  # <name> <file content> <expected reason>
  printf '%s' "$2" >"$scratch/$1.json"
  if cmake -S "$src" -B "$scratch/$1" -DVELMO_FIREBASE_CONFIG="$scratch/$1.json" >"$scratch/$1.log" 2>&1; then
    echo "FAIL - $1: the configuration went on"; failures=$((failures + 1)); return
  fi
  check "$1 names its fault" grep -q -F -- "$scratch/$1.json: $3" "$scratch/$1.log"
}
rest='"authDomain":"d.firebaseapp.com","projectId":"p","storageBucket":"p.appspot.com","messagingSenderId":"1"'
bad_file_case missing-app-id "{\"apiKey\":\"k\",$rest}" 'member "appId" is missing or is not a text'
bad_file_case number-app-id "{\"apiKey\":\"k\",$rest,\"appId\":12}" 'member "appId" is missing or is not a text'
bad_file_case quote-in-value "{\"apiKey\":\"k\\\" x\",$rest,\"appId\":\"1:2:web:3\"}" 'member "apiKey" is empty or holds characters'
bad_file_case empty-api-key "{\"apiKey\":\"\",$rest,\"appId\":\"1:2:web:3\"}" 'member "apiKey" is empty or holds characters'
bad_file_case not-json 'const firebaseConfig = { apiKey: "k" };' 'not a JSON object'

echo "$failures failed"
[ "$failures" -eq 0 ]
