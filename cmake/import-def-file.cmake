# Writes DEF, a .def file of DLL that exports every name that the import
# library LIBRARY imports: the __imp_ symbols of its import members. Members
# that mingw-w64 compiled from its own sources (named <archive>-<source>.o)
# are not imports of the DLL, even where they define an __imp_ symbol of
# their own (msvcrt's __acrt_iob_func, say), and are left out.
# On x86 (PROCESSOR i686) a C name's leading underscore is dropped, as a
# .def file names it.
#   cmake -DNM=... -DLIBRARY=... -DDLL=... -DDEF=... -DPROCESSOR=... -P import-def-file.cmake
execute_process(COMMAND "${NM}" --just-symbol-name "${LIBRARY}"
                OUTPUT_VARIABLE symbols RESULT_VARIABLE failed ERROR_QUIET)
if(failed)
  message(FATAL_ERROR "${NM} cannot read ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(imports "")
set(import_member FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^(.+\\.o):$")
    string(FIND "${CMAKE_MATCH_1}" "-" dash)
    if(dash EQUAL -1)
      set(import_member TRUE)
    else()
      set(import_member FALSE)
    endif()
  elseif(import_member AND line MATCHES "^__imp_(.+)$")
    set(name "${CMAKE_MATCH_1}")
    if(PROCESSOR STREQUAL "i686")
      string(REGEX REPLACE "^_" "" name "${name}")
    endif()
    list(APPEND imports "${name}")
  endif()
endforeach()
list(REMOVE_DUPLICATES imports)
list(SORT imports)
list(JOIN imports "\n" names)
file(WRITE "${DEF}" "LIBRARY ${DLL}\nEXPORTS\n${names}\n")
