# add_spirv(<target> <outdir> [TARGET_ENV <env>] <glsl files...>)
# Compiles each GLSL compute shader to <outdir>/<name>.spv at build time and
# adds a custom target <target> that depends on all of them. TARGET_ENV is
# glslc's --target-env, vulkan1.2 unless given.
find_program(GLSLC glslc REQUIRED)

function(add_spirv target outdir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "TARGET_ENV" "")
  # vulkan1.3 would emit LocalSizeId, which needs maintenance4: a device
  # without it could not run the test shaders.
  set(env vulkan1.2)
  if(arg_TARGET_ENV)
    set(env "${arg_TARGET_ENV}")
  endif()
  set(outputs)
  foreach(src IN LISTS arg_UNPARSED_ARGUMENTS)
    get_filename_component(abs "${src}" ABSOLUTE)
    get_filename_component(name "${src}" NAME_WE)
    set(out "${outdir}/${name}.spv")
    add_custom_command(
      OUTPUT "${out}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${outdir}"
      COMMAND "${GLSLC}" --target-env=${env} -fshader-stage=compute
              -Werror -o "${out}" "${abs}"
      DEPENDS "${abs}"
      COMMENT "glslc ${name}"
      VERBATIM)
    list(APPEND outputs "${out}")
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()
