# Helper functions of the build, in one place. Included once, by the top-level
# CMakeLists.txt; every folder below calls them.
#
#   sigtest_windows_dll(<target>)         link a DLL as the library ships
#   sigtest_windows_program(<name> <source>...)
#                                         a test program that needs no DLLs
#   sigtest_windows_path(<out-var> <path>)
#                                         a Linux path as Wine's programs see it
#   sigtest_e2e_tests(<target> <prefix> <arg>...)
#                                         each case of a Wine test program a test
#   sigtest_jvm_native(<target>)          a library that a JVM loads
#   sigtest_jvm_find_jdks()               every JDK of the machine
#   sigtest_jvm_test(NAME ... HOST ... GROUPS ...)
#                                         a ctest test run in each of them
#   sigtest_tables_file(<target> java <package> <file> | json <file>)
#                                         what Java or Python needs of the C++ tables
include_guard(GLOBAL)

# The oldest Windows that the DLLs and the test programs run on: for x86 and
# x64 Vista (6.0), the first with GetTickCount64; for ARM64 Windows 10 (10.0),
# the first Windows for ARM64 processors. The linker writes it as the image's
# OS and subsystem version.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "ARM64")
  set(SIGTEST_WINDOWS_VERSION 10.0)
else()
  set(SIGTEST_WINDOWS_VERSION 6.0)
endif()
string(REPLACE "." ";" version_parts "${SIGTEST_WINDOWS_VERSION}")
list(GET version_parts 0 windows_major)
list(GET version_parts 1 windows_minor)
set(SIGTEST_WINDOWS_VERSION_OPTIONS
    "-Wl,--major-os-version,${windows_major},--minor-os-version,${windows_minor}"
    "-Wl,--major-subsystem-version,${windows_major},--minor-subsystem-version,${windows_minor}")

# The Wine prefix of this build's tests, and the emulator that ctest runs
# every Windows test program through in it (scripts/wine-run.sh, for ARM64
# scripts/arm64-wine-run.sh, under arm64 Wine through qemu-user): a test
# makes the prefix or finds it itself (scripts/wine-prefix.sh), so that
# ctest runs in the build tree with no wrapper. Top-level windows are shared
# by every program of a prefix, so each Windows build has one of its own.
if(CMAKE_CROSSCOMPILING)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "ARM64")
    set(prefix_name wineprefix-arm64)
    set(wine_run arm64-wine-run.sh)
  elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
    set(prefix_name wineprefix-win32)
    set(wine_run wine-run.sh)
  else()
    set(prefix_name wineprefix)
    set(wine_run wine-run.sh)
  endif()
  set(SIGTEST_WINEPREFIX "${PROJECT_SOURCE_DIR}/build/${prefix_name}" CACHE PATH
      "The Wine prefix of this build's tests")
  set(CMAKE_CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/${wine_run}"
      --prefix "${SIGTEST_WINEPREFIX}")
endif()

# Per processor, what the DLLs link of their own (platform/): the stack probe
# that a frame larger than a page calls; and DllMain as the linker names it
# (x86's __stdcall names carry their arguments' bytes).
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "ARM64")
  set(SIGTEST_STACK_PROBE arm64_chkstk.S)
else()
  set(SIGTEST_STACK_PROBE x86_chkstk.S)
endif()
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  set(SIGTEST_ENTRY DllMain@12)
else()
  set(SIGTEST_ENTRY DllMain)
endif()
# Where the PDBs say the sources are, in place of the folder that built them:
# a debugger's source path maps it to a checkout of the commit.
set(SIGTEST_PDB_SOURCE_ROOT "C:/SigTestIntegrator")

# The compile options of everything that goes into the DLL: no exceptions or
# RTTI to cross the JNI boundary, and sections the linker can drop when
# unused; the hardening of cmake/clang-mingw.cmake's toolchain (Control Flow
# Guard's checks of indirect calls and its table of their targets, a guard
# value below the return address of every function that has an array or
# whose locals' addresses are taken); CodeView debug information of the C++
# code for the PDB, with no build folder or command line in it, so that the
# PDB, and the DLL that names it, are the same bytes from the same commit
# anywhere. On x86 the exception model is SEH's, as on the other processors:
# with none thrown it only keeps DWARF's frame tables, which no Windows
# debugger reads, out of the DLL.
set(SIGTEST_LIBRARY_OPTIONS -fno-exceptions -fno-rtti -ffunction-sections -fdata-sections
    -mguard=cf -fstack-protector-strong
    "$<$<COMPILE_LANGUAGE:CXX>:-g;-gcodeview;-gno-codeview-command-line;-fdebug-compilation-dir=.>")
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  list(APPEND SIGTEST_LIBRARY_OPTIONS -fseh-exceptions)
endif()

# sigtest_windows_dll(<target>)
#
# Links <target> as the DLLs ship, with no runtime: undecorated export names
# for the JVM's look-up, the system DLLs alone imported (sigtest_import_<dll>),
# DllMain as the entry point, the DLL's own stack probe and load
# configuration (platform/), and the hardening that a binary scanner checks:
# ASLR with relocations and high-entropy addresses on 64-bit, DEP, Control
# Flow Guard, on x86 SafeSEH (lld checks that no object has an unregistered
# exception handler, and with none at all marks the image "no SEH"), and a
# stack guard that the loader makes random. The same objects give the same
# bytes wherever and whenever they are linked: no link time in the headers, a
# fixed preferred base in place of one derived from the output path, and every
# path of the link relative to the target's build folder, where the DLL, its
# PDB (<name>.pdb, named in the DLL by its file name alone) and its link map
# (<name>.map, lld's map in the Microsoft linker's form, whose "Lib:Object"
# column names each symbol's archive) are written. The headers declare the
# Windows it needs (SIGTEST_WINDOWS_VERSION).
function(sigtest_windows_dll target)
  target_compile_options(${target} PRIVATE ${SIGTEST_LIBRARY_OPTIONS})
  target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/platform/load_config.S"
                 "${PROJECT_SOURCE_DIR}/platform/${SIGTEST_STACK_PROBE}")
  set(name "$<TARGET_FILE_BASE_NAME:${target}>")
  target_link_options(${target} PRIVATE
    -nostdlib -s -Wl,--gc-sections -Wl,--kill-at -Wl,--dynamicbase -Wl,--nxcompat
    -Wl,--no-insert-timestamp -Wl,--disable-auto-image-base ${SIGTEST_WINDOWS_VERSION_OPTIONS}
    -Wl,--entry,${SIGTEST_ENTRY} -Wl,--guard-cf
    "-Wl,--Xlink=-map:${name}.map" "-Wl,--pdb=${name}.pdb" "-Wl,--Xlink=-pdbaltpath:%_PDB%"
    "-Wl,--Xlink=-pdbsourcepath:${SIGTEST_PDB_SOURCE_ROOT}"
    # The header's checksum, as the signing tool leaves it when it removes
    # a signature: an unsigned copy is the DLL's bytes again.
    -Wl,--Xlink=-release)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    target_link_options(${target} PRIVATE -Wl,--high-entropy-va)
  else()
    target_link_options(${target} PRIVATE -Wl,--Xlink=-safeseh)
  endif()
  target_link_libraries(${target} PRIVATE
    sigtest_import_kernel32 sigtest_import_user32 sigtest_import_advapi32 sigtest_import_msvcrt)
  set_target_properties(${target} PROPERTIES PREFIX "")
endfunction()

# sigtest_windows_program(<name> <source>...)
#
# An executable for the Wine tests, benchmarks and the demo: the project's
# warnings, the runtimes linked in so that it runs with no DLLs but the
# system's, and no link time, so that the test kit that ships the programs is
# the same from the same commit. Its link map, <name>.map beside it, is lld's
# in the Microsoft linker's form, as the DLLs' are: its "Lib:Object" column
# names the archive of each symbol, for the kit's notices (lld's own form
# names an archive's members without their archive).
function(sigtest_windows_program name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE sigtest_warnings)
  target_link_options(${name} PRIVATE -static -s -Wl,--no-insert-timestamp
    ${SIGTEST_WINDOWS_VERSION_OPTIONS}
    "-Wl,--Xlink=-map:$<TARGET_FILE_DIR:${name}>/$<TARGET_FILE_BASE_NAME:${name}>.map")
endfunction()

# sigtest_windows_path(<out-var> <path>)
#
# Sets <out-var> to <path> as the Windows programs see it under Wine (drive
# Z: is the Linux root), with its backslashes escaped for a C string literal.
function(sigtest_windows_path out path)
  string(REPLACE "/" "\\\\" windows_path "${path}")
  set(${out} "Z:${windows_path}" PARENT_SCOPE)
endfunction()

# sigtest_e2e_tests(<target> <prefix> <arg>...)
#
# Each case of the Wine test program <target> a ctest test of its own,
# <prefix><suite>.<case>, run with <arg>... and --gtest_filter=<suite>.<case>.
# <target> lists its cases as GoogleTest does (--gtest_list_tests): e2e_tests
# is GoogleTest's, arm64_tests takes the same flags. The list is read when
# ctest starts, and again only once the program has changed (PRE_TEST): the
# program runs under Wine, in the build's prefix, which the build itself
# does not need. Every case has a time limit. The cases that
# show, look for or count windows and boxes of the prefix's one desktop (the
# stand-in tool's, "Error" boxes) hold the lock sigtest_wineprefix, as the JVM tests in that prefix do; those that make
# the e2e test keys (HKEY_CURRENT_USER\Software\SigTestE2E and the keys
# beside it) hold sigtest_e2e_keys; the image's cases run beside any.
function(sigtest_e2e_tests target prefix)
  include(GoogleTest)
  string(REPLACE "." "\\\\." quoted "${prefix}")
  gtest_discover_tests(${target} EXTRA_ARGS ${ARGN} TEST_PREFIX "${prefix}"
    DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 TEST_LIST ${target}_cases)
  set(locks "${CMAKE_CURRENT_BINARY_DIR}/${target}_locks.cmake")
  file(WRITE "${locks}" "
foreach(name IN LISTS ${target}_cases)
  if(name MATCHES \"^${quoted}(DllImage|LibraryLoad|StackProbe)\\\\.\")
    set_tests_properties(\"\${name}\" PROPERTIES TIMEOUT 60)
  elseif(name MATCHES \"^${quoted}(RegistryE2eTest\\\\.(NothingIsWritten|RefusedWrite)|ConcurrencyE2e\\\\.)\")
    set_tests_properties(\"\${name}\" PROPERTIES TIMEOUT 300
                         RESOURCE_LOCK \"sigtest_wineprefix;sigtest_e2e_keys\")
  elseif(name MATCHES \"^${quoted}(RegistryE2eTest|HostileArgumentsTest)[./]\")
    set_tests_properties(\"\${name}\" PROPERTIES TIMEOUT 120 RESOURCE_LOCK sigtest_e2e_keys)
  else()
    set_tests_properties(\"\${name}\" PROPERTIES TIMEOUT 120 RESOURCE_LOCK sigtest_wineprefix)
  endif()
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${locks}")
endfunction()

# sigtest_jvm_native(<target>)
#
# Builds <target> as the shipped library is built, optimised and without the
# sanitizers of the other native tests: their runtimes do not load into a JVM.
function(sigtest_jvm_native target)
  set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "-O2" LINK_OPTIONS "")
  target_link_libraries(${target} PRIVATE sigtest_warnings)
endfunction()

# sigtest_jvm_find_jdks()
#
# Sets SIGTEST_JDKS, in the caller's scope, to every JDK of the machine as
# name=java pairs: Debian's (the one find_package(Java) found) as "default",
# then each other JDK under /usr/lib/jvm once, named jdk<feature version>
# (jdk25), or jdk<feature>_<folder> when two share a version.
function(sigtest_jvm_find_jdks)
  file(REAL_PATH "${Java_JAVA_EXECUTABLE}" default_java)
  set(jdks "default=${default_java}")
  set(seen "${default_java}")
  set(names "")
  file(GLOB candidates /usr/lib/jvm/*/bin/java)
  foreach(candidate IN LISTS candidates)
    file(REAL_PATH "${candidate}" java)
    if(java IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${java}")
    execute_process(COMMAND "${java}" -XshowSettings:properties -version
                    ERROR_VARIABLE properties OUTPUT_QUIET RESULT_VARIABLE failed)
    if(failed OR NOT properties MATCHES "java\\.version = (1\\.)?([0-9]+)")
      continue()
    endif()
    set(name "jdk${CMAKE_MATCH_2}")
    if(name IN_LIST names)
      cmake_path(GET java PARENT_PATH bin)
      cmake_path(GET bin PARENT_PATH home)
      cmake_path(GET home FILENAME folder)
      string(MAKE_C_IDENTIFIER "${folder}" folder)
      set(name "${name}_${folder}")
    endif()
    list(APPEND names "${name}")
    list(APPEND jdks "${name}=${java}")
  endforeach()
  set(SIGTEST_JDKS "${jdks}" PARENT_SCOPE)
endfunction()

# sigtest_jvm_test(NAME <name> HOST int|boolean GROUPS <group>...
#                  [OPTIONS <jvm-option>...] [ENVIRONMENT <VAR=value>...])
#
# Adds the ctest test jvm_<name> on the default JDK, and jvm_<name>_<jdk> on
# each other JDK of SIGTEST_JDKS: the groups of sigtest.jvmtest.JvmBoundaryTests
# in a JVM with -Xcheck:jni, native access allowed as the README tells
# applications to (the JDK 24+ warning), the library of the target
# sigtest_jvm_library on java.library.path, and on the class path the host
# class of the chosen declaration (the jar target sigtest_host_<HOST>) and the
# tests (sigtest_jvm_tests). ENVIRONMENT is the JVM's alone, not the runner's.
# The runner fails the test on any line that the VM prints of its own.
function(sigtest_jvm_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;HOST" "GROUPS;OPTIONS;ENVIRONMENT")
  get_target_property(host_jar sigtest_host_${arg_HOST} JAR_FILE)
  get_target_property(tests_jar sigtest_jvm_tests JAR_FILE)
  get_target_property(library_dir sigtest_jvm_library LIBRARY_OUTPUT_DIRECTORY)
  set(environment "")
  foreach(variable IN LISTS arg_ENVIRONMENT)
    list(APPEND environment --env "${variable}")
  endforeach()
  foreach(jdk IN LISTS SIGTEST_JDKS)
    string(REPLACE "=" ";" jdk "${jdk}")
    list(GET jdk 0 jdk_name)
    list(GET jdk 1 java)
    set(name jvm_${arg_NAME})
    if(NOT jdk_name STREQUAL "default")
      string(APPEND name "_${jdk_name}")
    endif()
    # @TEST@ in an option is the test's name: each JDK's run has files of its own.
    string(REPLACE "@TEST@" "${name}" options "${arg_OPTIONS}")
    add_test(NAME ${name}
      COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/tests/jvm/run_jvm_test.py" ${environment}
              "${java}" -Xcheck:jni --enable-native-access=ALL-UNNAMED
              "-Djava.library.path=${library_dir}"
              -cp "${host_jar}:${tests_jar}" ${options}
              sigtest.jvmtest.JvmBoundaryTests ${arg_GROUPS})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()

# sigtest_tables_file(<target> java <package> <file>)
# sigtest_tables_file(<target> json <file>)
#   <file>, written from the C++ tables that Java and Python tests need (the
#   roots of registry/roots.h, the skip codes of tests/support/skip_codes.h)
#   by tests/support/write_tables.cpp, which is built for this machine
#   whatever the build's target, and run by the build; <target>, part of the
#   build's whole, makes it.
function(sigtest_tables_file target format)
  if(CMAKE_CROSSCOMPILING)
    find_program(SIGTEST_HOST_CXX NAMES c++ g++ clang++ NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    set(host_cxx "${SIGTEST_HOST_CXX}")
  else()
    set(host_cxx "${CMAKE_CXX_COMPILER}")
  endif()
  list(GET ARGN -1 file)
  cmake_path(GET file PARENT_PATH folder)
  set(writer "${CMAKE_CURRENT_BINARY_DIR}/${target}_writer")
  set(source "${CMAKE_SOURCE_DIR}/tests/support/write_tables.cpp")
  add_custom_command(OUTPUT "${file}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${folder}"
    COMMAND "${host_cxx}" -std=c++20 -Wall -Wextra -Werror "-I${CMAKE_SOURCE_DIR}" "${source}"
            -o "${writer}"
    COMMAND "${writer}" ${format} ${ARGN}
    DEPENDS "${source}" "${CMAKE_SOURCE_DIR}/registry/roots.h"
            "${CMAKE_SOURCE_DIR}/platform/system.h" "${CMAKE_SOURCE_DIR}/tests/support/skip_codes.h"
    COMMENT "Writing ${file} from the C++ tables"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${file}")
endfunction()
