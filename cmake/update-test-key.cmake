# The test builds' update signing key: an Ed25519 pair made once per build
# folder at configure time and never committed. The test build of the loader
# (GRNstub-test) verifies with its public half; the tests sign with its private
# half. dist/GRNstub.dll trusts only the deployment's own key
# (GRN_UPDATE_KEY_FILE, stub/CMakeLists.txt), whose private half no build and
# no test ever sees. The public half is written as `grn_release keygen` writes
# a deployment's (update-key.pub), and GRNstub-test is built from it the way
# dist/GRNstub.dll is built from the deployment's (cmake/update-key.cmake).
#
#   GRN_UPDATE_TEST_KEY_PEM                   the private key, PEM (PKCS#8), as openssl genpkey writes it
#   GRN_UPDATE_TEST_PUBLIC_KEY_SOURCE         update_public_key_hex() for GRNstub-test (stub/package_signature.h)
#   grn_update_test_key (INTERFACE library)   update_test_key.h: both halves and the PEM's path, for tests
#
# A build folder keeps its pair across reconfigures; removing the folder (or
# update-test-key/) makes a new one.
set(dir "${CMAKE_BINARY_DIR}/update-test-key")
set(GRN_UPDATE_TEST_KEY_PEM "${dir}/private.pem")
file(MAKE_DIRECTORY "${dir}")
# Only the owner may read what holds the private half.
file(CHMOD "${dir}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

find_program(GRN_OPENSSL_COMMAND openssl NO_CMAKE_FIND_ROOT_PATH REQUIRED)
if(NOT EXISTS "${GRN_UPDATE_TEST_KEY_PEM}")
  execute_process(COMMAND ${GRN_OPENSSL_COMMAND} genpkey -algorithm ed25519 -out "${GRN_UPDATE_TEST_KEY_PEM}.tmp"
                  COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
  file(RENAME "${GRN_UPDATE_TEST_KEY_PEM}.tmp" "${GRN_UPDATE_TEST_KEY_PEM}")
endif()
foreach(form private public)
  set(args -in "${GRN_UPDATE_TEST_KEY_PEM}" -outform DER -out "${dir}/${form}.der")
  if(form STREQUAL "public")
    list(APPEND args -pubout)
  endif()
  execute_process(COMMAND ${GRN_OPENSSL_COMMAND} pkey ${args} COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
  file(READ "${dir}/${form}.der" ${form}_der HEX)
  file(REMOVE "${dir}/${form}.der")
endforeach()

# The DER forms are a fixed header and the raw 32 bytes: PKCS#8 (16 bytes of
# header, then the seed) and SubjectPublicKeyInfo (12 bytes, then the key).
string(LENGTH "${private_der}" private_len)
string(LENGTH "${public_der}" public_len)
string(SUBSTRING "${private_der}" 0 32 private_head)
string(SUBSTRING "${public_der}" 0 24 public_head)
if(NOT private_len EQUAL 96 OR NOT public_len EQUAL 88 OR NOT private_head STREQUAL "302e020100300506032b657004220420"
   OR NOT public_head STREQUAL "302a300506032b6570032100")
  message(FATAL_ERROR "${GRN_UPDATE_TEST_KEY_PEM} is not an Ed25519 key as openssl genpkey writes it; remove ${dir}")
endif()
string(SUBSTRING "${private_der}" 32 64 private_hex)
string(SUBSTRING "${public_der}" 24 64 public_hex)
string(REGEX REPLACE "(..)" "0x\\1, " private_bytes "${private_hex}")
string(REGEX REPLACE ", $" "" private_bytes "${private_bytes}")

file(CONFIGURE OUTPUT "${dir}/update-key.pub" CONTENT "${public_hex}\n")
grn_update_key_source("${dir}/update-key.pub" "${dir}/update_test_public_key.cpp")
file(CONFIGURE OUTPUT "${dir}/include/update_test_key.h" CONTENT
"// Generated at configure time (cmake/update-test-key.cmake); do not edit.
// This build folder's update test key, for tests only.
#pragma once

namespace grn::testkey {

inline constexpr char public_key_hex[] = \"${public_hex}\";
inline constexpr unsigned char private_seed[32] = {${private_bytes}};
inline constexpr char private_key_pem[] = \"${GRN_UPDATE_TEST_KEY_PEM}\";

}  // namespace grn::testkey
")
file(CHMOD "${GRN_UPDATE_TEST_KEY_PEM}" "${dir}/include/update_test_key.h"
     PERMISSIONS OWNER_READ OWNER_WRITE)

set(GRN_UPDATE_TEST_PUBLIC_KEY_SOURCE "${dir}/update_test_public_key.cpp")
add_library(grn_update_test_key INTERFACE)
# With the tests' own check of a signature against it (testing/signing).
target_include_directories(grn_update_test_key INTERFACE "${dir}/include" "${PROJECT_SOURCE_DIR}/testing/signing"
                                                     "${PROJECT_SOURCE_DIR}/stub")
