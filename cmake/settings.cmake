# Build settings: where the page's services live. The defaults point at the
# local emulator suite started by tools/firebase, so a fresh machine runs the
# whole system without a cloud project.
set(VELMO_FIREBASE_API_KEY "demo-velmo-local-key-0000000000000000000" CACHE STRING "Firebase web API key")
set(VELMO_FIREBASE_AUTH_DOMAIN "demo-velmo.firebaseapp.com" CACHE STRING "Firebase auth domain")
set(VELMO_FIREBASE_PROJECT_ID "demo-velmo" CACHE STRING "Firebase project id")
set(VELMO_FIREBASE_STORAGE_BUCKET "demo-velmo.appspot.com" CACHE STRING "Firebase Storage bucket")
set(VELMO_FIREBASE_MESSAGING_SENDER_ID "000000000000" CACHE STRING "Firebase messaging sender id")
set(VELMO_FIREBASE_APP_ID "1:000000000000:web:0000000000000000" CACHE STRING "Firebase web app id")
# Emulator addresses the page connects to; empty in a production build.
set(VELMO_AUTH_EMULATOR "http://127.0.0.1:9099" CACHE STRING "Authentication emulator URL (empty: none)")
set(VELMO_FIRESTORE_EMULATOR "127.0.0.1:8080" CACHE STRING "Firestore emulator host:port (empty: none)")
set(VELMO_STORAGE_EMULATOR "127.0.0.1:9199" CACHE STRING "Storage stand-in host:port (empty: none)")

# Hosts of the content security policy, by role.
set(VELMO_CSP_STORAGE_WILDCARD "https://*.firebasestorage.app" CACHE STRING "")
set(VELMO_CSP_GOOGLEAPIS_WILDCARD "https://*.googleapis.com" CACHE STRING "")
set(VELMO_CSP_RTDB_WILDCARD "*.firebaseio.com" CACHE STRING "Realtime Database wildcard host, without scheme")
set(VELMO_CSP_FIRESTORE_HOST "https://firestore.googleapis.com" CACHE STRING "")
set(VELMO_CSP_IDENTITY_HOST "https://identitytoolkit.googleapis.com" CACHE STRING "")
set(VELMO_CSP_SECURETOKEN_HOST "https://securetoken.googleapis.com" CACHE STRING "")
set(VELMO_WEB_HOST "https://velmo.app" CACHE STRING "The service's own web host (update manifest)")
set(VELMO_ANTHROPIC_API "https://api.anthropic.com" CACHE STRING "Anthropic API base URL (usage endpoint)")
set(VELMO_CSP_EXTRA_CONNECT "http://127.0.0.1:9099 http://127.0.0.1:8080 ws://127.0.0.1:8080 http://127.0.0.1:9199" CACHE STRING "Extra connect-src sources (the local emulators)")

# Claude Code installer address and the update signing public key.
set(VELMO_CLAUDE_INSTALLER_URL "https://claude.ai" CACHE STRING "Base address of the Claude Code installer")
set(VELMO_UPDATE_PUBKEY "" CACHE STRING "minisign public key file as base64 (152 characters)")
# Test builds only: a PEM certificate authority that the update check trusts
# in place of the system store. Empty in a shipped build.
set(VELMO_TEST_CA_FILE "" CACHE STRING "Extra trusted CA file for tests (empty when shipped)")

# Test-only: interval of the hidden-window keep-alive, in seconds.
set(VELMO_KEEPALIVE_SECONDS "30" CACHE STRING "Keep-alive interval (tests shorten it)")
include(${CMAKE_CURRENT_LIST_DIR}/firebase-project.cmake)
