# The 32-bit DLL and its tests.
set(SIGTEST_MINGW_ARCH i686)
include("${CMAKE_CURRENT_LIST_DIR}/mingw.cmake")
