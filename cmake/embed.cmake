# embed_spirv(<target> <header> <glsl files...>)
# Compiles the GLSL compute shaders with add_spirv and writes <header>, in
# which each module is an array of its words, `k_<name>` (the file name
# without extension): the program carries its built-in kernels in itself,
# installed or not. A target that includes the header depends on <target>.
#
# Run as a script (cmake -DOUT=<header> -DSPV="<a.spv|b.spv>" -P embed.cmake)
# it writes the header.
if(CMAKE_SCRIPT_MODE_FILE)
  set(text "// Generated from the built-in kernels' SPIR-V at build time.\n#pragma once\n#include <cstdint>\n")
  string(REPLACE "|" ";" SPV "${SPV}")
  foreach(spv IN LISTS SPV)
    get_filename_component(name "${spv}" NAME_WE)
    file(READ "${spv}" hex HEX)
    # SPIR-V words are little-endian: bytes 0..3 are the low to high byte.
    string(REGEX REPLACE "(..)(..)(..)(..)" "0x\\4\\3\\2\\1u," words "${hex}")
    string(APPEND text "inline constexpr uint32_t k_${name}[] = {\n    ${words}};\n")
  endforeach()
  file(WRITE "${OUT}.tmp" "${text}")
  file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
  return()
endif()

function(embed_spirv target header)
  get_filename_component(dir "${header}" DIRECTORY)
  set(spv_dir "${dir}/spv")
  add_spirv(${target}_spv "${spv_dir}" ${ARGN})
  set(spvs)
  foreach(src IN LISTS ARGN)
    get_filename_component(name "${src}" NAME_WE)
    list(APPEND spvs "${spv_dir}/${name}.spv")
  endforeach()
  # "|" between the paths: a ";" would split the argument.
  string(REPLACE ";" "|" spv_arg "${spvs}")
  add_custom_command(
    OUTPUT "${header}"
    COMMAND "${CMAKE_COMMAND}" "-DOUT=${header}" "-DSPV=${spv_arg}" -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    DEPENDS ${spvs} "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    COMMENT "embed ${target}"
    VERBATIM)
  add_custom_target(${target} DEPENDS "${header}")
  add_dependencies(${target} ${target}_spv)
endfunction()
