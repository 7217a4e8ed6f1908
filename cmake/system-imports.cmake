# The DLLs link no C or C++ runtime. They call the system DLLs and, of msvcrt,
# a few string and memory functions alone; the stack probe that frames larger
# than a page call is the library's own (platform/).
#
# sigtest_import_library(<dll>)
#
# Makes import_<dll>.a, the import library of the system DLL <dll> for this
# processor, and the target sigtest_import_<dll> that links it (the link map
# names it so, as release/third_party.json does). Its names are those that
# the import library of Debian's mingw-w64-<arch>-dev imports (for ARM64,
# which Debian has none for, the x86-64 one's: x86-64 names are undecorated,
# as ARM64's are), written as a .def file and turned into an import library by
# llvm-dlltool, whose short import members lld takes as safe for a SafeSEH
# image (the members of mingw-w64's own x86 import libraries are not marked
# so).
include_guard(GLOBAL)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "ARM64")
  set(import_triple x86_64-w64-mingw32)
  set(dlltool_machine arm64)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  set(import_triple i686-w64-mingw32)
  set(dlltool_machine i386)
else()
  set(import_triple x86_64-w64-mingw32)
  set(dlltool_machine i386:x86-64)
endif()
set(SIGTEST_MINGW_IMPORT_LIBRARIES /usr/${import_triple}/lib CACHE PATH
    "Where the mingw-w64 import libraries whose names the DLLs' ones take are")

function(sigtest_import_library dll)
  set(dir "${CMAKE_BINARY_DIR}/import-libraries")
  set(def "${dir}/${dll}.def")
  set(library "${dir}/import_${dll}.a")
  set(mingw "${SIGTEST_MINGW_IMPORT_LIBRARIES}/lib${dll}.a")
  add_custom_command(
    OUTPUT "${library}"
    COMMAND "${CMAKE_COMMAND}" -DNM=${SIGTEST_NM} "-DLIBRARY=${mingw}" "-DDLL=${dll}.dll"
            "-DDEF=${def}" "-DPROCESSOR=${CMAKE_SYSTEM_PROCESSOR}"
            -P "${CMAKE_SOURCE_DIR}/cmake/import-def-file.cmake"
    # -k: x86's __stdcall names are imported without their @<bytes>.
    COMMAND ${SIGTEST_DLLTOOL} -m ${dlltool_machine} -k -d "${def}" -l "${library}"
    DEPENDS "${mingw}" "${CMAKE_SOURCE_DIR}/cmake/import-def-file.cmake"
    COMMENT "Making the import library of ${dll}.dll"
    VERBATIM)
  add_custom_target(sigtest_import_${dll}_file DEPENDS "${library}")
  add_library(sigtest_import_${dll} INTERFACE)
  add_dependencies(sigtest_import_${dll} sigtest_import_${dll}_file)
  target_link_libraries(sigtest_import_${dll} INTERFACE "${library}")
endfunction()

foreach(dll IN ITEMS kernel32 user32 advapi32 msvcrt)
  sigtest_import_library(${dll})
endforeach()
