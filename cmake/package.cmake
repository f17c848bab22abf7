# One Debian package of everything `cmake --install` puts in place, built
# from the build tree with `cmake --build build --target package` (or cpack).
# Depends: what dpkg-shlibdeps finds the binaries linked against, plus a
# Vulkan driver, which the loader opens at run time rather than links, and
# Python with matplotlib for compute_bench_plot.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME compute-tools)
# The maintainer is whoever signed the newest changelog entry.
file(STRINGS packaging/changelog _signature REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- (.*>)  .*" "\\1" CPACK_PACKAGE_CONTACT "${_signature}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "run Vulkan compute shaders in isolation and probe ggml's Vulkan back end")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The extended description; CPack puts the summary line before it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "compute_bench runs SPIR-V (or GLSL and HLSL) compute shaders from a small
line-oriented run config and prints the raw 32-bit words they wrote, times
them with GPU timestamps, or reports the device's subgroup capabilities.
compute_bench plot draws a timed run's results as an SVG or PNG figure.

backend_check runs fixed edge cases through the Vulkan back end of the
ggml tensor library (some also through its CPU back end) and judges each
result against fixed expectations; backend_check --list names them. ggml's
libraries come with it in a private directory.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "mesa-vulkan-drivers | vulkan-icd, python3, python3-matplotlib")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

include(CPack)
