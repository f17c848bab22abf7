# ggml for backend_check.
#
# A ggml installation of the user's own comes first: find_package(ggml) looks
# through CMAKE_PREFIX_PATH (e.g. -DCMAKE_PREFIX_PATH=/opt/ggml) or ggml_DIR
# (e.g. -Dggml_DIR=/opt/ggml/lib/cmake/ggml) and the usual system prefixes.
# Without one, the copy that scripts/fetch-ggml lays out in .deps/ggml is used.
# Without either, or with a ggml that lacks what backend_check needs, the
# target is left out with one status line; compute_bench builds regardless.
# An older ggml that lacks an operation a case needs still builds: that case
# reports "not supported".

set(_ggml_provisioned "${CMAKE_SOURCE_DIR}/.deps/ggml")
set(_ggml_origin "")

find_package(ggml CONFIG QUIET)
if(ggml_FOUND)
  set(_ggml_origin "${ggml_DIR}")
elseif(EXISTS "${_ggml_provisioned}/lib/cmake/ggml/ggml-config.cmake")
  find_package(ggml CONFIG QUIET PATHS "${_ggml_provisioned}" NO_DEFAULT_PATH)
  if(ggml_FOUND)
    set(_ggml_origin "${_ggml_provisioned} (provisioned)")
  endif()
  # Forget the provisioned path so a later configure looks for the user's own
  # ggml again rather than sticking to the cached ggml_DIR.
  set(ggml_DIR "ggml_DIR-NOTFOUND" CACHE PATH "The directory containing ggml-config.cmake" FORCE)
endif()

if(NOT ggml_FOUND)
  message(STATUS "backend_check skipped: no ggml found (set CMAKE_PREFIX_PATH or ggml_DIR to a ggml installation, or run scripts/fetch-ggml)")
  return()
endif()

# A ggml found first is taken as chosen; its imported targets cannot be
# undone, so an unfit one is reported rather than silently replaced.
set(_ggml_hint "")
if(EXISTS "${_ggml_provisioned}/lib/cmake/ggml/ggml-config.cmake" AND NOT _ggml_origin MATCHES "provisioned")
  set(_ggml_hint "; -Dggml_DIR=${_ggml_provisioned}/lib/cmake/ggml takes the provisioned one")
endif()

foreach(_ggml_target ggml::ggml-base ggml::ggml-cpu ggml::ggml-vulkan)
  if(NOT TARGET ${_ggml_target})
    message(STATUS "backend_check skipped: the ggml in ${_ggml_origin} has no ${_ggml_target} target (needs GGML_VULKAN=ON and GGML_BACKEND_DL=OFF)${_ggml_hint}")
    return()
  endif()
endforeach()

# Releases differ in what they define. A case whose operation the headers
# lack reports "not supported" rather than failing the build, and the abort
# callback is installed where ggml has one. Results are cached per include
# directory, so another ggml is checked afresh.
get_target_property(_ggml_include ggml::ggml-base INTERFACE_INCLUDE_DIRECTORIES)
include(CheckCSourceCompiles)
include(CMakePushCheckState)
string(MD5 _ggml_include_hash "${_ggml_include}")
set(_ggml_features "")
set(_ggml_missing "")
foreach(_ggml_feature OP_TRI OP_TOP_K ABORT_CALLBACK)
  if(_ggml_feature STREQUAL "ABORT_CALLBACK")
    set(_ggml_use "(void) ggml_set_abort_callback")
  else()
    set(_ggml_use "(void) GGML_${_ggml_feature}")
  endif()
  cmake_push_check_state(RESET)
  set(CMAKE_REQUIRED_INCLUDES ${_ggml_include})
  set(CMAKE_REQUIRED_QUIET ON)
  check_c_source_compiles("#include <ggml.h>\nint main(void) { ${_ggml_use}; return 0; }"
                          RMS_GGML_HAS_${_ggml_feature}_${_ggml_include_hash})
  cmake_pop_check_state()
  if(RMS_GGML_HAS_${_ggml_feature}_${_ggml_include_hash})
    list(APPEND _ggml_features RMS_GGML_HAS_${_ggml_feature})
  else()
    list(APPEND _ggml_missing ${_ggml_feature})
  endif()
endforeach()

set(_ggml_note "")
if(_ggml_missing)
  list(JOIN _ggml_missing ", " _ggml_note)
  set(_ggml_note " (lacks ${_ggml_note}: the cases that need them report not supported)")
endif()
message(STATUS "backend_check: ggml ${ggml_VERSION} from ${_ggml_origin}${_ggml_note}")

# --version names the ggml release it was built against (a ggml installed
# without a version file says "unknown").
set(BACKEND_CHECK_GGML_VERSION "${ggml_VERSION}")
if(NOT BACKEND_CHECK_GGML_VERSION)
  set(BACKEND_CHECK_GGML_VERSION unknown)
endif()

add_subdirectory(tools/backend_check)

# ggml's licence is installed beside its libraries (cmake/install.cmake).
# A ggml of the user's own rarely installs it: backend_check still builds,
# but without the licence it and ggml stay out of the install and package.
if(_ggml_origin MATCHES "provisioned")
  set(_ggml_prefix "${_ggml_provisioned}")
else()
  get_filename_component(_ggml_prefix "${ggml_DIR}/../../.." ABSOLUTE)
endif()
set(GGML_LICENSE_FILE "" CACHE FILEPATH
    "ggml's licence, installed beside its libraries (empty: <ggml prefix>/share/doc/ggml/LICENSE)")
set(BACKEND_CHECK_GGML_LICENSE "${GGML_LICENSE_FILE}")
if(NOT BACKEND_CHECK_GGML_LICENSE)
  set(BACKEND_CHECK_GGML_LICENSE "${_ggml_prefix}/share/doc/ggml/LICENSE")
endif()
if(NOT EXISTS "${BACKEND_CHECK_GGML_LICENSE}")
  message(WARNING "ggml's licence is missing: ${BACKEND_CHECK_GGML_LICENSE}; backend_check and ggml's libraries are left out of the install and the package (name the file with -DGGML_LICENSE_FILE=<path>)")
  set(BACKEND_CHECK_GGML_LICENSE "")
endif()
