# cmake -DBUILD_DIR=<build> -DWORK_DIR=<scratch> -DCONSUMER_DIR=<consumer sources>
#       -DCC=<C compiler> -DFLAGS=<extra compile and link flags> -P install_and_consume.cmake
# Installs BUILD_DIR into a scratch prefix, checks the library's SONAME links, then
# builds the caller in CONSUMER_DIR against the installed tree twice (find_package, and
# pkg-config with the compiler) and runs both programs.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command}\nfailed (${rc}):\n${out}")
  endif()
  message("${out}")
endfunction()

function(output var)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed (${rc})")
  endif()
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

file(GLOB_RECURSE pc_file ${prefix}/*/olkd_cmi.pc)
if(NOT pc_file)
  message(FATAL_ERROR "no olkd_cmi.pc installed under ${prefix}")
endif()
get_filename_component(libdir ${pc_file} DIRECTORY)
get_filename_component(libdir ${libdir} DIRECTORY)

# libolkd_cmi.so -> libolkd_cmi.so.<major> -> the versioned file.
foreach(link libolkd_cmi.so libolkd_cmi.so.1)
  if(NOT IS_SYMLINK ${libdir}/${link})
    message(FATAL_ERROR "${libdir}/${link} is not a link")
  endif()
endforeach()

# No daemon listens here: the transport fails and the caller sees 0x8054xxxx.
set(ENV{OLKD_SOCKET} ${WORK_DIR}/no-daemon.sock)

run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/cmake-build
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${CC} "-DCMAKE_C_FLAGS=${FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
run(${WORK_DIR}/cmake-build/olkd_cmi_consumer)

set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
output(cflags pkg-config --cflags olkd_cmi)
output(libs pkg-config --libs olkd_cmi)
output(pc_libdir pkg-config --variable=libdir olkd_cmi)
separate_arguments(cflags UNIX_COMMAND "${cflags}")
separate_arguments(libs UNIX_COMMAND "${libs}")
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
run(${CC} -std=c99 -Wall -Wextra -pedantic -Werror ${flags} ${cflags}
    ${CONSUMER_DIR}/main.c -o ${WORK_DIR}/pkg-config-consumer
    ${libs} -lolkd_transport -lolkd_role_util -Wl,-rpath,${pc_libdir})
run(${WORK_DIR}/pkg-config-consumer)
