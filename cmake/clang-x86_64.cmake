# The 64-bit DLL and its tests.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(SIGTEST_MINGW_ARCH x86_64)
include("${CMAKE_CURRENT_LIST_DIR}/clang-mingw.cmake")
