# Configures and builds one preset with as many jobs as JOBS, read from the
# environment when the build runs (the Makefile exports it), else one a
# logical core:
#   cmake -DPRESET=<name> -P cmake/build-preset.cmake
# (from the source folder, where CMakePresets.json is).
if(NOT "$ENV{JOBS}" STREQUAL "")
  set(jobs "$ENV{JOBS}")
  if(NOT jobs MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "JOBS is \"${jobs}\", not a number of jobs")
  endif()
else()
  cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --preset "${PRESET}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${CMAKE_COMMAND}" --build --preset "${PRESET}" --parallel "${jobs}"
                COMMAND_ERROR_IS_FATAL ANY)
