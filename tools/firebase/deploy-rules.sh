#!/usr/bin/env bash
# Deploys the security rules of Cloud Firestore and Storage and Firestore's
# composite indexes to the real Firebase project named by the settings file
# (config/firebase.local.json, or $VELMO_FIREBASE_CONFIG). Needs a signed-in
# firebase-tools (`npx firebase login`) with access to that project.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
settings=${VELMO_FIREBASE_CONFIG:-$root/config/firebase.local.json}
[ -f "$settings" ] || {
  echo "[deploy-rules] no settings file $settings: copy config/firebase.example.json there and fill in your project's web configuration" >&2
  exit 1
}
project=$(node -e '
  const config = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  if (typeof config.projectId !== "string" || !/^[a-z0-9-]+$/.test(config.projectId)) {
    console.error("member \"projectId\" is missing or malformed");
    process.exit(1);
  }
  console.log(config.projectId);' "$settings") || { echo "[deploy-rules] $settings: cannot read projectId" >&2; exit 1; }
exec "$root/node_modules/.bin/firebase" deploy --only firestore:rules,firestore:indexes,storage \
  --project "$project" --config "$here/firebase.json"
