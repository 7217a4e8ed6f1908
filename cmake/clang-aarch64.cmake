# The ARM64 DLL and its tests: Debian's clang, lld and llvm 16 for
# aarch64-w64-mingw32, the arch-neutral headers of mingw-w64-common and the
# mingw C++ library's headers, used for their header-only parts. No C or C++
# runtime is linked (see cmake/arm64-imports.cmake): the import libraries of
# the system DLLs are made in the build by llvm-dlltool. Test programs run
# under arm64 Wine through qemu-user (scripts/arm64-wine-run.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)
set(SIGTEST_MINGW_ARCH aarch64)
set(SIGTEST_LLVM_VERSION 16)
set(triple aarch64-w64-mingw32)

set(CMAKE_C_COMPILER clang-${SIGTEST_LLVM_VERSION})
set(CMAKE_CXX_COMPILER clang++-${SIGTEST_LLVM_VERSION})
set(CMAKE_ASM_COMPILER clang-${SIGTEST_LLVM_VERSION})
set(CMAKE_C_COMPILER_TARGET ${triple})
set(CMAKE_CXX_COMPILER_TARGET ${triple})
set(CMAKE_ASM_COMPILER_TARGET ${triple})
set(CMAKE_RC_COMPILER llvm-windres-${SIGTEST_LLVM_VERSION})
set(CMAKE_RC_FLAGS_INIT "--target=${triple}")
set(CMAKE_OBJDUMP llvm-objdump-${SIGTEST_LLVM_VERSION} CACHE FILEPATH "")
set(SIGTEST_DLLTOOL llvm-dlltool-${SIGTEST_LLVM_VERSION} CACHE FILEPATH "")
set(SIGTEST_NM llvm-nm-${SIGTEST_LLVM_VERSION} CACHE FILEPATH "")

# Headers: clang's own, mingw-w64's, and libstdc++'s from the x86-64 mingw
# compiler (only what is in its headers is used). Nothing of the host's.
set(gcc_mingw /usr/lib/gcc/x86_64-w64-mingw32/12-posix/include/c++)
set(headers "-nostdinc++ -nostdlibinc -isystem ${gcc_mingw} -isystem ${gcc_mingw}/x86_64-w64-mingw32 -isystem /usr/share/mingw-w64/include")
set(CMAKE_C_FLAGS_INIT "${headers}")
set(CMAKE_CXX_FLAGS_INIT "${headers}")
set(CMAKE_RC_FLAGS_INIT "${CMAKE_RC_FLAGS_INIT} -I/usr/share/mingw-w64/include")
# lld, and no start-up files or libraries but those a target names (the
# compile's header options, which the link is given too, are unused there).
set(link "-fuse-ld=lld-${SIGTEST_LLVM_VERSION} -nostdlib -Wno-unused-command-line-argument")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${link}")
foreach(lang C CXX)
  set(CMAKE_${lang}_STANDARD_LIBRARIES "" CACHE STRING "No libraries but those a target names")
endforeach()
# A compiler check that links would need a runtime: the check compiles only.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# arm64 Wine under qemu-user, from scripts/get-arm64-wine.sh.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/arm64-wine-run.sh")
