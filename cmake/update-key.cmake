# The update key a loader library trusts (stub/package_signature.h).
#
#   grn_update_key_source(KEY_FILE OUT)
#     Writes OUT, the source of update_public_key_hex() for a library that
#     links the loader: the key of KEY_FILE, one line of 64 hexadecimal
#     characters as `grn_release keygen` writes it beside the private key
#     (FILE.pub). An empty KEY_FILE makes a loader that trusts no key, so it
#     loads and installs nothing and says so (docs/signing.md). A file that is
#     not such a key, or a key of config/revoked-update-keys, stops the build:
#     a loader trusting a key whose private half anyone can read would run
#     whatever a stranger on the player's network serves.
#
# Also usable from a script (cmake -P) after include().
set(GRN_REVOKED_UPDATE_KEYS "${CMAKE_CURRENT_LIST_DIR}/../config/revoked-update-keys")

# The revoked keys, lower case, as a list.
function(grn_revoked_update_keys out)
  file(STRINGS "${GRN_REVOKED_UPDATE_KEYS}" lines REGEX "^[0-9a-fA-F]")
  set(keys "")
  foreach(line IN LISTS lines)
    string(SUBSTRING "${line}" 0 64 key)
    string(TOLOWER "${key}" key)
    list(APPEND keys "${key}")
  endforeach()
  set(${out} "${keys}" PARENT_SCOPE)
endfunction()

# The key of a key file, lower case; stops with a message when it is not one
# or is revoked.
function(grn_read_update_key file out)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "update key file '${file}' does not exist (grn_release keygen writes one: docs/signing.md)")
  endif()
  file(READ "${file}" text)
  string(STRIP "${text}" text)
  string(LENGTH "${text}" length)
  if(NOT length EQUAL 64 OR NOT text MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "update key file '${file}' does not hold one public key (64 hexadecimal characters)")
  endif()
  string(TOLOWER "${text}" key)
  grn_revoked_update_keys(revoked)
  if(key IN_LIST revoked)
    message(FATAL_ERROR "update key file '${file}' holds a revoked key (config/revoked-update-keys): "
                        "its private half is public, so a loader trusting it would run anyone's code")
  endif()
  set(${out} "${key}" PARENT_SCOPE)
endfunction()

function(grn_update_key_source keyfile out)
  set(key "")
  if(NOT keyfile STREQUAL "")
    grn_read_update_key("${keyfile}" key)
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${keyfile}")
  endif()
  file(CONFIGURE OUTPUT "${out}" CONTENT
"// Generated at configure time from the update key file (cmake/update-key.cmake); do not edit.
#include \"package_signature.h\"

std::string_view grn::stub::update_public_key_hex() { return \"${key}\"; }
")
endfunction()
