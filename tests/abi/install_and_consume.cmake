# cmake -DBUILD_DIR=<build> -DWORK_DIR=<scratch> -DCONSUMER_DIR=<consumer sources>
#       -DCC=<C compiler> -DFLAGS=<extra compile and link flags> -DVERSION=<x.y.z>
#       -P install_and_consume.cmake
# Installs BUILD_DIR into a scratch prefix and uses it as a caller would, with nothing
# but the prefix: checks the libraries' SONAME links; builds the caller in CONSUMER_DIR
# (a program on the host set, a test of its own on the testkit set, the example program
# of olkd_cmi(3) on the host set) through find_package and again through pkg-config with
# the compiler, and runs all six; checks that every set links the helpers; runs the
# installed olkd-role and olkd-sim, which must find their libraries by their RUNPATH.
cmake_minimum_required(VERSION 3.25)

# Runs a command, fails with its output unless it exits 0; its output in `out_var`.
function(capture out_var)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  list(JOIN ARGN " " command)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${command}\nfailed (${rc}):\n${out}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()
# The same, and shows the command with its output.
function(run out_var)
  capture(out ${ARGN})
  list(JOIN ARGN " " command)
  message("$ ${command}\n${out}")
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

# Nothing of the build tree may help the installed files along.
unset(ENV{LD_LIBRARY_PATH})
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
capture(out ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

file(GLOB_RECURSE pc_file ${prefix}/*/olkd_cmi_host.pc)
if(NOT pc_file)
  message(FATAL_ERROR "no olkd_cmi_host.pc installed under ${prefix}")
endif()
get_filename_component(pc_dir ${pc_file} DIRECTORY)
get_filename_component(libdir ${pc_dir} DIRECTORY)

# libx.so -> libx.so.<major> -> the versioned file, for each library.
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
foreach(lib olkd_cmi olkd_cmi_helpers olkd_transport olkd_role_util olkd_testkit)
  foreach(link lib${lib}.so lib${lib}.so.${major})
    if(NOT IS_SYMLINK ${libdir}/${link})
      message(FATAL_ERROR "${libdir}/${link} is not a link")
    endif()
  endforeach()
  if(NOT EXISTS ${libdir}/lib${lib}.so.${VERSION})
    message(FATAL_ERROR "${libdir}/lib${lib}.so.${VERSION} is not installed")
  endif()
endforeach()

# No daemon listens here: the host caller's commit and the example's change must fail in
# the transport.
set(ENV{OLKD_SOCKET} ${WORK_DIR}/no-daemon.sock)
set(warnings -Wall -Wextra -pedantic -Werror)
set(shadow ${CONSUMER_DIR}/shadow)
separate_arguments(flags UNIX_COMMAND "${FLAGS}")

# Through find_package(olkd_cmi): olkd_cmi::host and olkd_cmi::testkit.
capture(out ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/cmake-build
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${CC} "-DCMAKE_C_FLAGS=${FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
capture(out ${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
run(out ${WORK_DIR}/cmake-build/host_caller)
run(out ${WORK_DIR}/cmake-build/testkit_caller)
# The example says what happened in the library's words, and exits 1 as it failed.
function(run_example program)
  execute_process(COMMAND ${program} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message("$ ${program} (exit ${rc})\n${out}${err}")
  string(CONCAT expected "allow VSANs 1 to 10 and 4000 to netops: "
         "transport failure: No such file or directory (0x80540002)\n")
  if(NOT rc EQUAL 1 OR NOT out STREQUAL expected)
    message(FATAL_ERROR "${program}: exit ${rc}, '${out}'; expected exit 1, '${expected}'")
  endif()
endfunction()
run_example(${WORK_DIR}/cmake-build/example)

# Through pkg-config: olkd_cmi_host and olkd_cmi_testkit, the caller's own headers first.
# Every package links the helpers.
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
foreach(set olkd_cmi olkd_cmi_host olkd_cmi_testkit)
  capture(libs pkg-config --libs ${set})
  if(NOT libs MATCHES "(^| )-lolkd_cmi_helpers( |\n|$)")
    message(FATAL_ERROR "${set}.pc: Libs '${libs}' does not link the helpers")
  endif()
endforeach()
foreach(triple host:main.c:host host:example.c:example testkit:testkit_test.c:testkit)
  string(REPLACE ":" ";" triple ${triple})
  list(GET triple 0 set)
  list(GET triple 1 source)
  list(GET triple 2 program)
  capture(cflags pkg-config --cflags olkd_cmi_${set})
  capture(libs pkg-config --libs olkd_cmi_${set})
  capture(pc_libdir pkg-config --variable=libdir olkd_cmi_${set})
  string(STRIP "${cflags}" cflags)
  string(STRIP "${libs}" libs)
  string(STRIP "${pc_libdir}" pc_libdir)
  if(NOT cflags MATCHES "^-I[^ ]*/include$")
    message(FATAL_ERROR "olkd_cmi_${set}.pc: Cflags '${cflags}' is not the include folder")
  endif()
  separate_arguments(cflags UNIX_COMMAND "${cflags}")
  separate_arguments(libs UNIX_COMMAND "${libs}")
  run(out ${CC} -std=c99 ${warnings} ${flags} -I${shadow} ${cflags} ${CONSUMER_DIR}/${source}
      -o ${WORK_DIR}/pkg-config-${program} ${libs} -Wl,-rpath,${pc_libdir})
  if(program STREQUAL example)
    run_example(${WORK_DIR}/pkg-config-${program})
  else()
    run(out ${WORK_DIR}/pkg-config-${program})
  endif()
endforeach()

# The installed programs start from the prefix alone.
file(RELATIVE_PATH bin_to_lib ${prefix}/bin ${libdir})
foreach(program olkd-role olkd-sim)
  capture(dynamic readelf -d ${prefix}/bin/${program})
  if(NOT dynamic MATCHES "\\(RUNPATH\\)[^\n]*\\[\\$ORIGIN/${bin_to_lib}\\]")
    message(FATAL_ERROR "${program}: RUNPATH is not $ORIGIN/${bin_to_lib}")
  endif()
endforeach()
if(NOT EXISTS ${prefix}/share/doc/olkd_cmi/examples/roles.conf)
  message(FATAL_ERROR "the examples are not installed under ${prefix}/share/doc/olkd_cmi")
endif()
run(out ${prefix}/bin/olkd-role --version)
if(NOT out STREQUAL "olkd-role ${VERSION}\n")
  message(FATAL_ERROR "olkd-role --version says '${out}'")
endif()
# olkd-sim loaded and ran: its usage and exit 0, not the loader's error (exit 127).
execute_process(COMMAND ${prefix}/bin/olkd-sim --help RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
message("$ ${prefix}/bin/olkd-sim --help (exit ${rc})\n${out}")
if(NOT rc EQUAL 0 OR NOT out MATCHES "^usage: olkd-sim ")
  message(FATAL_ERROR "olkd-sim --help did not run (exit ${rc})")
endif()
