# The ARM64 DLL and its tests (tests/arm64/), under arm64 Wine through
# qemu-user (scripts/arm64-wine-run.sh).
set(CMAKE_SYSTEM_PROCESSOR ARM64)
set(SIGTEST_MINGW_ARCH aarch64)
include("${CMAKE_CURRENT_LIST_DIR}/clang-mingw.cmake")
