# Install rules: the programs in bin/, ggml's libraries that backend_check
# needs (and the GLSL module when it is built) in a private directory that
# the programs find through a run path relative to themselves, the manual
# pages, and the README, the tuning guide, examples and licences in the
# documentation folder.
#
#   <prefix>/bin/compute_bench, <prefix>/bin/compute_bench_plot, <prefix>/bin/backend_check
#   <prefix>/lib/compute_tools/           libggml-*.so, LICENSE (ggml's)
#   <prefix>/share/man/man1/              compute_bench.1.gz (compute_bench_plot.1.gz links to it), backend_check.1.gz
#   <prefix>/share/doc/compute-tools/     README.md, tuning.md, copyright, changelog.gz, examples/
#
# The documentation folder carries the Debian package's name (Debian allows
# no "_" there), since the package's copyright file must live in it.
include(GNUInstallDirs)
include(cmake/man.cmake)

# Fixed, not CMAKE_INSTALL_LIBDIR: compute_bench looks for its module in
# <exe dir>/../lib/compute_tools.
set(COMPUTE_TOOLS_PRIVATE_LIBDIR "lib/compute_tools")
set(COMPUTE_TOOLS_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/compute-tools")
file(RELATIVE_PATH _rel_libdir "/${CMAKE_INSTALL_BINDIR}" "/${COMPUTE_TOOLS_PRIVATE_LIBDIR}")
set(COMPUTE_TOOLS_INSTALL_RPATH "$ORIGIN/${_rel_libdir}")

# Directories as Debian wants them whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS compute_bench RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# `compute_bench plot` runs it from beside the program.
install(PROGRAMS tools/compute_bench_plot/compute_bench_plot DESTINATION "${CMAKE_INSTALL_BINDIR}")

if(TARGET compute_bench_glsl)
  install(TARGETS compute_bench_glsl LIBRARY DESTINATION "${COMPUTE_TOOLS_PRIVATE_LIBDIR}")
endif()

if(TARGET backend_check AND BACKEND_CHECK_GGML_LICENSE)
  set_target_properties(backend_check PROPERTIES INSTALL_RPATH "${COMPUTE_TOOLS_INSTALL_RPATH}")
  install(TARGETS backend_check RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

  # Each library goes in as a real file (links resolved) under the name the
  # program asks for: its soname, or the file's name when it has none (the
  # provisioned back ends, linked by name). Their run paths are set to the
  # private directory itself, where they find each other; anything else they
  # carry (a build machine's SDK folder) means nothing on the target. A
  # stripping install (`--strip`, and the package) strips them as Debian
  # wants shared libraries stripped.
  foreach(_t ggml::ggml-base ggml::ggml-cpu ggml::ggml-vulkan)
    get_target_property(_configs ${_t} IMPORTED_CONFIGURATIONS)
    set(_suffix "")
    if(_configs)
      list(GET _configs 0 _config)
      set(_suffix "_${_config}")
    endif()
    get_target_property(_location ${_t} IMPORTED_LOCATION${_suffix})
    if(NOT _location)
      get_target_property(_location ${_t} IMPORTED_LOCATION)
    endif()
    get_target_property(_soname ${_t} IMPORTED_SONAME${_suffix})
    if(NOT _soname)
      get_target_property(_soname ${_t} IMPORTED_SONAME)
    endif()
    if(NOT _soname)
      get_filename_component(_soname "${_location}" NAME)
    endif()
    file(REAL_PATH "${_location}" _real)
    install(FILES "${_real}" DESTINATION "${COMPUTE_TOOLS_PRIVATE_LIBDIR}" RENAME "${_soname}")
    install(CODE "
      set(_lib \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${COMPUTE_TOOLS_PRIVATE_LIBDIR}/${_soname}\")
      file(READ_ELF \"\${_lib}\" RUNPATH _runpath RPATH _rpath)
      if(_runpath OR _rpath)
        file(RPATH_SET FILE \"\${_lib}\" NEW_RPATH \"\$ORIGIN\")
      endif()
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${_lib}\" COMMAND_ERROR_IS_FATAL ANY)
      endif()")
  endforeach()
  install(FILES "${BACKEND_CHECK_GGML_LICENSE}" DESTINATION "${COMPUTE_TOOLS_PRIVATE_LIBDIR}" RENAME LICENSE)
endif()

add_manpage(compute_bench 1)
# compute_bench_plot's page is compute_bench's, where PLOT describes it.
file(CREATE_LINK compute_bench.1.gz "${CMAKE_BINARY_DIR}/man/compute_bench_plot.1.gz" SYMBOLIC)
install(FILES "${CMAKE_BINARY_DIR}/man/compute_bench_plot.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
if(TARGET backend_check AND BACKEND_CHECK_GGML_LICENSE)
  add_manpage(backend_check 1)
endif()

# The package's changelog must name this version: a version bump without a
# changelog entry stops here.
file(STRINGS packaging/changelog _changelog_head LIMIT_COUNT 1)
if(NOT _changelog_head MATCHES "^compute-tools \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog does not start with an entry for ${PROJECT_VERSION}: ${_changelog_head}")
endif()
set(_changelog "${CMAKE_BINARY_DIR}/packaging/changelog")
configure_file(packaging/changelog "${_changelog}" COPYONLY)
add_custom_command(
  OUTPUT "${_changelog}.gz"
  COMMAND "${GZIP}" -9nkf "${_changelog}"
  DEPENDS "${_changelog}"
  VERBATIM)
add_custom_target(changelog ALL DEPENDS "${_changelog}.gz")

# Debian's copyright file: the project's own paragraphs, then ggml's licence
# (the same text as lib/compute_tools/LICENSE) when its libraries go in.
set(_copyright "${CMAKE_BINARY_DIR}/packaging/copyright")
file(READ packaging/copyright.in _text)
if(TARGET backend_check AND BACKEND_CHECK_GGML_LICENSE)
  file(READ "${BACKEND_CHECK_GGML_LICENSE}" _license)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${_license}")
  set(_holder "${CMAKE_MATCH_1}")
  string(REGEX MATCH "Permission is hereby granted.*" _license "${_license}")
  if(NOT _holder OR NOT _license)
    message(FATAL_ERROR "${BACKEND_CHECK_GGML_LICENSE} is not the MIT licence text expected of ggml")
  endif()
  string(STRIP "${_license}" _license)
  # continuation lines start with a space, an empty one is " ."
  string(REGEX REPLACE "\n\n" "\n.\n" _license "${_license}")
  string(REPLACE "\n" "\n " _license "${_license}")
  string(APPEND _text "\nFiles: ${COMPUTE_TOOLS_PRIVATE_LIBDIR}/libggml-*\n"
                      "Copyright: ${_holder}\n"
                      "Comment: ggml ${BACKEND_CHECK_GGML_VERSION}, the libraries backend_check runs on\n"
                      "License: MIT\n ${_license}\n")
endif()
file(GENERATE OUTPUT "${_copyright}" CONTENT "${_text}")

install(FILES README.md docs/tuning.md "${_copyright}" "${_changelog}.gz" DESTINATION "${COMPUTE_TOOLS_DOCDIR}")
install(FILES ${COMPUTE_TOOLS_EXAMPLE_FILES} DESTINATION "${COMPUTE_TOOLS_DOCDIR}/examples")
