# Writes DEF, a .def file of DLL that exports every name the import library
# LIBRARY imports (its __imp_ symbols).
#   cmake -DNM=... -DLIBRARY=... -DDLL=... -DDEF=... -P arm64-def-file.cmake
execute_process(COMMAND "${NM}" --just-symbol-name "${LIBRARY}"
                OUTPUT_VARIABLE symbols RESULT_VARIABLE failed ERROR_QUIET)
if(failed)
  message(FATAL_ERROR "${NM} cannot read ${LIBRARY}")
endif()
string(REGEX MATCHALL "__imp_[A-Za-z0-9_@?$]+" imports "${symbols}")
list(TRANSFORM imports REPLACE "^__imp_" "")
list(REMOVE_DUPLICATES imports)
list(SORT imports)
list(JOIN imports "\n" names)
file(WRITE "${DEF}" "LIBRARY ${DLL}\nEXPORTS\n${names}\n")
