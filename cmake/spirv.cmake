# add_spirv(<target> <outdir> <glsl files...>)
# Compiles each GLSL compute shader to <outdir>/<name>.spv at build time and
# adds a custom target <target> that depends on all of them.
find_program(GLSLC glslc REQUIRED)

function(add_spirv target outdir)
  set(outputs)
  foreach(src IN LISTS ARGN)
    get_filename_component(abs "${src}" ABSOLUTE)
    get_filename_component(name "${src}" NAME_WE)
    set(out "${outdir}/${name}.spv")
    # vulkan1.3 would emit LocalSizeId, which needs maintenance4; the device
    # is created without it.
    add_custom_command(
      OUTPUT "${out}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${outdir}"
      COMMAND "${GLSLC}" --target-env=vulkan1.2 -fshader-stage=compute
              -Werror -o "${out}" "${abs}"
      DEPENDS "${abs}"
      COMMENT "glslc ${name}"
      VERBATIM)
    list(APPEND outputs "${out}")
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()
