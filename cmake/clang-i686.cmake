# The 32-bit DLL and its tests.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(SIGTEST_MINGW_ARCH i686)
include("${CMAKE_CURRENT_LIST_DIR}/clang-mingw.cmake")
