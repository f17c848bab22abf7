# Manual pages, written in Markdown (man/<page>.md) and turned into roff at
# build time by go-md2man, then compressed as Debian wants them.
#
# add_manpage(<name> <section>) reads man/<name>.<section>.md, with
# @PROJECT_VERSION@ filled in, and installs <name>.<section>.gz in
# share/man/man<section>/. The pages are built with the target `manpages`.
find_program(GO_MD2MAN go-md2man REQUIRED)
find_program(GZIP gzip REQUIRED)
if(NOT TARGET manpages)
  add_custom_target(manpages ALL)
endif()

function(add_manpage name section)
  set(src "${CMAKE_SOURCE_DIR}/man/${name}.${section}.md")
  set(dir "${CMAKE_BINARY_DIR}/man")
  set(md "${dir}/${name}.${section}.md")
  set(roff "${dir}/${name}.${section}")
  configure_file("${src}" "${md}" @ONLY)
  add_custom_command(
    OUTPUT "${roff}.gz"
    COMMAND "${GO_MD2MAN}" -in "${md}" -out "${roff}"
    # -n: no name or time stamp in the header, so the file is reproducible
    COMMAND "${GZIP}" -9nf "${roff}"
    DEPENDS "${md}"
    COMMENT "go-md2man ${name}.${section}"
    VERBATIM)
  add_custom_target(manpage_${name} DEPENDS "${roff}.gz")
  add_dependencies(manpages manpage_${name})
  install(FILES "${roff}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man${section}")
endfunction()
