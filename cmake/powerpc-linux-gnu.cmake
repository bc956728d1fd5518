# The 32-bit big-endian target: Debian's powerpc-linux-gnu cross compiler, its
# libraries under /usr/powerpc-linux-gnu, and test programs run under qemu-ppc.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(OLKD_TARGET_ROOT /usr/powerpc-linux-gnu)
set(CMAKE_C_COMPILER powerpc-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER powerpc-linux-gnu-g++)

# Debian's cross compilers know their own header and library paths; the root only
# steers find_*() towards the target's files and the emulator towards its loader.
set(CMAKE_FIND_ROOT_PATH ${OLKD_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc;-L;${OLKD_TARGET_ROOT})

# 64-bit file offsets and times, as on a current 32-bit system: the assertion log's size
# check then sees a log past 2 GiB for what it is, and its timestamps survive 2038. No
# interface type of the project depends on either.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
