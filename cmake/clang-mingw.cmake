# Cross-compiling for Windows with Debian's clang, lld and llvm 16, for the
# processor SIGTEST_MINGW_ARCH (i686, x86_64 or aarch64) that the toolchain
# file including this one sets. One toolchain builds all three DLLs: it writes
# CodeView debug information and PDB files, which Windows debuggers read, and
# Control Flow Guard's tables. The DLLs link no runtime
# (sigtest_windows_dll in cmake/SigtestHelpers.cmake); the test programs of
# x86 and x64 link the C++ runtime of Debian's mingw-w64 GCC (libstdc++,
# libgcc, winpthreads and mingw-w64's start-up code), those of ARM64 none
# (tests/arm64/). Test programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(SIGTEST_LLVM_VERSION 16)
set(triple ${SIGTEST_MINGW_ARCH}-w64-mingw32)

set(CMAKE_C_COMPILER clang-${SIGTEST_LLVM_VERSION})
set(CMAKE_CXX_COMPILER clang++-${SIGTEST_LLVM_VERSION})
set(CMAKE_ASM_COMPILER clang-${SIGTEST_LLVM_VERSION})
set(CMAKE_C_COMPILER_TARGET ${triple})
set(CMAKE_CXX_COMPILER_TARGET ${triple})
set(CMAKE_ASM_COMPILER_TARGET ${triple})
set(CMAKE_RC_COMPILER llvm-windres-${SIGTEST_LLVM_VERSION})
set(CMAKE_RC_FLAGS_INIT "--target=${triple} -I/usr/share/mingw-w64/include")
set(CMAKE_OBJDUMP llvm-objdump-${SIGTEST_LLVM_VERSION} CACHE FILEPATH "")
set(SIGTEST_DLLTOOL llvm-dlltool-${SIGTEST_LLVM_VERSION} CACHE FILEPATH "")
set(SIGTEST_NM llvm-nm-${SIGTEST_LLVM_VERSION} CACHE FILEPATH "")

# Headers: clang's own, mingw-w64's, and libstdc++'s from the mingw GCC of the
# same processor (ARM64 has none in Debian: the x86-64 one's, of which only
# what is in its headers is used). Nothing of the host's.
if(SIGTEST_MINGW_ARCH STREQUAL "aarch64")
  set(gcc_triple x86_64-w64-mingw32)
else()
  set(gcc_triple ${triple})
endif()
set(SIGTEST_GCC_DIR /usr/lib/gcc/${gcc_triple}/12-posix)
set(headers "-nostdinc++ -nostdlibinc -isystem ${SIGTEST_GCC_DIR}/include/c++ -isystem ${SIGTEST_GCC_DIR}/include/c++/${gcc_triple} -isystem /usr/share/mingw-w64/include")
set(CMAKE_C_FLAGS_INIT "${headers}")
set(CMAKE_CXX_FLAGS_INIT "${headers}")
set(CMAKE_ASM_FLAGS_INIT "")

# lld; the compile's header options, which the link is given too, are unused
# there.
set(link "-fuse-ld=lld-${SIGTEST_LLVM_VERSION} -Wno-unused-command-line-argument")
if(SIGTEST_MINGW_ARCH STREQUAL "aarch64")
  # No start-up files or libraries but those a target names.
  string(APPEND link " -nostdlib")
  foreach(lang C CXX)
    set(CMAKE_${lang}_STANDARD_LIBRARIES "" CACHE STRING "No libraries but those a target names")
  endforeach()
  # A compiler check that links would need a runtime: the check compiles only.
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
else()
  # The GCC's start-up objects (-B) and libraries (-L) for the test programs,
  # with its POSIX threads (winpthreads), as its libstdc++ is built for them.
  string(APPEND link " -B${SIGTEST_GCC_DIR}/ -L${SIGTEST_GCC_DIR} -pthread")
  set(CMAKE_FIND_ROOT_PATH /usr/${triple})
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${link}")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
