# Installs the build folder BUILD_DIR into a fresh prefix under it, then
# checks that the four programs are in bin/, each answering --version with
# VERSION, and that the documentation is in share/doc/veltro.
#   cmake -DBUILD_DIR=... -DVERSION=... -P check_install.cmake
set(prefix ${BUILD_DIR}/install-check)
file(REMOVE_RECURSE ${prefix})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${log}")
endif()

set(failures "")
foreach(program veltro veltro-admin veltro-cgi veltro-serve)
  set(binary ${prefix}/bin/${program})
  if(NOT EXISTS ${binary})
    string(APPEND failures "not installed: bin/${program}\n")
    continue()
  endif()
  execute_process(COMMAND ${binary} --version RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE err INPUT_FILE /dev/null TIMEOUT 20)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "${program} ${VERSION}\n")
    string(APPEND failures "bin/${program} --version: status ${status}, \"${out}${err}\"\n")
  endif()
endforeach()
foreach(doc README.md examples/README.md)
  if(NOT EXISTS ${prefix}/share/doc/veltro/${doc})
    string(APPEND failures "not installed: share/doc/veltro/${doc}\n")
  endif()
endforeach()

file(REMOVE_RECURSE ${prefix})
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
