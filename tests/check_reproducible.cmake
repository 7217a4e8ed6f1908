# Links TWIN_TARGET (the shipped DLL's objects, linked to another path) anew,
# two seconds after the shipped DLL at the earliest, and fails unless its
# bytes are the shipped DLL's.
#   cmake -DBUILD_DIR=... -DTWIN_TARGET=... -DTWIN=... -DSHIPPED=... -P check_reproducible.cmake
foreach(name BUILD_DIR TWIN_TARGET TWIN SHIPPED)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "${name} is not set")
  endif()
endforeach()

file(REMOVE "${TWIN}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 2)
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD_DIR}" --target "${TWIN_TARGET}"
                RESULT_VARIABLE built OUTPUT_QUIET)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "linking ${TWIN_TARGET} failed")
endif()

file(SHA256 "${SHIPPED}" shipped_sum)
file(SHA256 "${TWIN}" twin_sum)
if(NOT shipped_sum STREQUAL twin_sum)
  file(READ "${SHIPPED}" shipped_bytes HEX)
  file(READ "${TWIN}" twin_bytes HEX)
  string(LENGTH "${shipped_bytes}" length)
  set(at 0)
  while(at LESS length)
    string(SUBSTRING "${shipped_bytes}" ${at} 2 a)
    string(SUBSTRING "${twin_bytes}" ${at} 2 b)
    if(NOT a STREQUAL b)
      break()
    endif()
    math(EXPR at "${at} + 2")
  endwhile()
  math(EXPR offset "${at} / 2" OUTPUT_FORMAT HEXADECIMAL)
  message(FATAL_ERROR "not reproducible: ${SHIPPED} (${shipped_sum}) and ${TWIN} (${twin_sum}), "
                      "linked from the same objects, first differ at byte ${offset}")
endif()
message(STATUS "reproducible: ${SHIPPED} and ${TWIN} are both ${shipped_sum}")
