# The 64-bit DLL and its tests.
set(SIGTEST_MINGW_ARCH x86_64)
include("${CMAKE_CURRENT_LIST_DIR}/mingw.cmake")
