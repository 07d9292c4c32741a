# A real Firebase project instead of the local emulators: the web configuration
# object copied from the Firebase console into one file. Without the file the
# build keeps the emulator settings of settings.cmake.
set(VELMO_FIREBASE_CONFIG "${PROJECT_SOURCE_DIR}/config/firebase.local.json" CACHE FILEPATH
  "Firebase web configuration of a real project (JSON); missing: the local emulators")

# The reason goes out as one unwrapped line; CMake's own error text wraps.
function(velmo_firebase_config_error reason)
  message(NOTICE "${VELMO_FIREBASE_CONFIG}: ${reason}")
  message(FATAL_ERROR "invalid Firebase settings file")
endfunction()

# Reads one member of the web configuration into VELMO_FIREBASE_<setting>.
# Values reach the page's build environment, so only the characters that
# Firebase itself uses in them are accepted.
function(velmo_read_firebase_member json member setting)
  string(JSON type ERROR_VARIABLE missing TYPE "${json}" ${member})
  if(missing OR NOT type STREQUAL "STRING")
    velmo_firebase_config_error("member \"${member}\" is missing or is not a text")
  endif()
  string(JSON value GET "${json}" ${member})
  if(NOT value MATCHES "^[A-Za-z0-9._:-]+$")
    velmo_firebase_config_error("member \"${member}\" is empty or holds characters other than letters, digits and . _ : -")
  endif()
  set(VELMO_FIREBASE_${setting} "${value}" PARENT_SCOPE)
endfunction()

if(EXISTS "${VELMO_FIREBASE_CONFIG}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VELMO_FIREBASE_CONFIG}")
  file(READ "${VELMO_FIREBASE_CONFIG}" velmo_firebase_json)
  string(JSON velmo_firebase_type ERROR_VARIABLE velmo_firebase_error TYPE "${velmo_firebase_json}")
  if(velmo_firebase_error OR NOT velmo_firebase_type STREQUAL "OBJECT")
    velmo_firebase_config_error("not a JSON object (copy the firebaseConfig object from the Firebase console)")
  endif()
  velmo_read_firebase_member("${velmo_firebase_json}" apiKey API_KEY)
  velmo_read_firebase_member("${velmo_firebase_json}" authDomain AUTH_DOMAIN)
  velmo_read_firebase_member("${velmo_firebase_json}" projectId PROJECT_ID)
  velmo_read_firebase_member("${velmo_firebase_json}" storageBucket STORAGE_BUCKET)
  velmo_read_firebase_member("${velmo_firebase_json}" messagingSenderId MESSAGING_SENDER_ID)
  velmo_read_firebase_member("${velmo_firebase_json}" appId APP_ID)
  # A real project: no emulator addresses in the page, none in the policy.
  set(VELMO_AUTH_EMULATOR "")
  set(VELMO_FIRESTORE_EMULATOR "")
  set(VELMO_STORAGE_EMULATOR "")
  set(VELMO_CSP_EXTRA_CONNECT "")
  message(STATUS "Firebase project: ${VELMO_FIREBASE_PROJECT_ID} (from ${VELMO_FIREBASE_CONFIG})")
else()
  message(STATUS "Firebase project: the local emulators (no ${VELMO_FIREBASE_CONFIG})")
endif()
