# Writes DEF, a .def file of DLL that exports every name that the import
# library LIBRARY imports: the __imp_ symbols of its import members. Members
# that mingw-w64 compiled from its own sources (named <archive>-<source>.o)
# are not imports of the DLL, even where they define an __imp_ symbol of
# their own (msvcrt's __acrt_iob_func, say), and are left out.
#   cmake -DNM=... -DLIBRARY=... -DDLL=... -DDEF=... -P arm64-def-file.cmake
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
    list(APPEND imports "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES imports)
list(SORT imports)
list(JOIN imports "\n" names)
file(WRITE "${DEF}" "LIBRARY ${DLL}\nEXPORTS\n${names}\n")
