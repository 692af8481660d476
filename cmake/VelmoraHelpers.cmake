# SPDX-License-Identifier: Apache-2.0
# Project-wide build helpers. Every target of the project is made through one of these, so that
# warnings, sanitizers and test registration stay uniform.

add_library(velmora_build_flags INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  # GCC and Clang, for Linux and for MinGW alike.
  target_compile_options(velmora_build_flags INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wnull-dereference -Wimplicit-fallthrough
    $<$<BOOL:${VELMORA_WERROR}>:-Werror>)
  if(MINGW)
    # The compiler's runtimes (libgcc, libstdc++, winpthreads) linked in, so that every binary
    # imports only Windows' own DLLs; -static-libgcc -static-libstdc++ alone still import
    # libwinpthread-1.dll for std::thread and std::mutex.
    target_link_options(velmora_build_flags INTERFACE -static)
  endif()
else()
  message(FATAL_ERROR "No warning flags for the ${CMAKE_CXX_COMPILER_ID} compiler")
endif()
if(VELMORA_SANITIZER AND (WIN32 OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang"))
  message(FATAL_ERROR "VELMORA_SANITIZER needs GCC or Clang on a POSIX system")
endif()
if(VELMORA_SANITIZER)
  list(JOIN VELMORA_SANITIZER "," _velmora_sanitizers)
  # A sanitizer's report needs line tables, which name inlined frames too, not full debug
  # information: with -g1 a library source compiles in two thirds of the time.
  target_compile_options(velmora_build_flags INTERFACE
    -fsanitize=${_velmora_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all
    $<$<CONFIG:RelWithDebInfo>:-g1>)
  target_link_options(velmora_build_flags INTERFACE -fsanitize=${_velmora_sanitizers})
endif()
if(VELMORA_LIBFUZZER)
  # Coverage feedback from the library code itself, not only from the fuzz entry points.
  target_compile_options(velmora_build_flags INTERFACE -fsanitize=fuzzer-no-link)
endif()
add_library(velmora::build_flags ALIAS velmora_build_flags)

# velmora_library(<name> [INTERFACE] SOURCES ... DEPS ... [PRIVATE_DEPS ...])
# Makes the internal static library velmora_<name> with the alias velmora::<name>. Sources include
# project headers as "subsystem/header.h" from src/.
function(velmora_library name)
  cmake_parse_arguments(ARG "INTERFACE" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  set(target velmora_${name})
  if(ARG_INTERFACE)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  else()
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE velmora::build_flags ${ARG_PRIVATE_DEPS})
  endif()
  add_library(velmora::${name} ALIAS ${target})
endfunction()

# velmora_test(<name> SOURCES ... DEPS ... [LABELS ...] [ENVIRONMENT VAR=value ...] [SERIAL]
#              [ISOLATED] [LONG_SUITES suite ...] [ALONE_CASES Suite.Case ...])
# A GoogleTest executable whose cases ctest finds when it runs (cmake/VelmoraDiscoverTests.cmake),
# under gtest's own names (a parameterised case by the name its generator gives, not by its
# parameter's bytes). Each gtest suite is one ctest test, named after the suite (`Desks/DeskCases`),
# that runs its cases one after the other in one process (--gtest_filter=Suite.*): starting a
# process costs about 0.1 s under Wine and 0.05 s under a sanitizer, more than most cases take. It
# shows as skipped when every case in it skipped. A case is a ctest test of its own,
# `Suite.Case`, in three situations:
#   - ISOLATED: every case of the executable needs a fresh process (it changes state that
#     outlives a case: the library's globals, signal handlers, the environment, the display);
#     say why on the call;
#   - LONG_SUITES names its suite. The rule: a suite whose cases take more than about 10 s
#     together in the slowest preset (tsan, or Wine; scripts/run-suites.sh on two CPUs) is named
#     here, so that the phase's jobs
#     share out its cases instead of one job running them all (not in a SERIAL executable, whose
#     tests run one at a time anyway);
#   - ALONE_CASES names it: it runs apart from the rest of its suite (to be given a label of its
#     own through a file in the directory's TEST_INCLUDE_FILES, which sees the list of the
#     executable's ctest tests in <name>_TESTS).
# With VELMORA_TESTS_BY_SUITE off, every case is a ctest test of its own.
# LABELS gives the tests their ctest labels; the label `waits` marks a suite whose cases spend
# their time waiting (on timers, child processes, a display) rather than computing, which
# scripts/run-suites.sh runs two per job.
# Every test runs with QT_QPA_PLATFORM=offscreen, or with the variables ENVIRONMENT names instead
# (the test presets give QT_QPA_PLATFORM=offscreen to every test as well). SERIAL runs each test
# with no other test beside it (for cases that send input through the display, which goes to
# whichever window is in front).
# TIMEOUT: 300 s for a test's first case and 10 s for each further one, at most 900 s.
option(VELMORA_TESTS_BY_SUITE "Run each GoogleTest suite's cases in one process (one ctest test a suite)" ON)
set(VELMORA_DISCOVER_TESTS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/VelmoraDiscoverTests.cmake)
function(velmora_test name)
  cmake_parse_arguments(ARG "SERIAL;ISOLATED" ""
    "SOURCES;DEPS;LABELS;ENVIRONMENT;LONG_SUITES;ALONE_CASES" ${ARGN})
  if(NOT ARG_ENVIRONMENT)
    set(ARG_ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} velmora::build_flags GTest::gmock GTest::gtest_main)
  set(per_case FALSE)
  if(ARG_ISOLATED OR NOT VELMORA_TESTS_BY_SUITE)
    set(per_case TRUE)
  endif()
  # The list is written again when the executable, this file or the discovery script is newer.
  set(tests_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_tests.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
  set(exe "$<TARGET_FILE:${name}>")
  set(emulator "")
  if(CMAKE_CROSSCOMPILING)
    get_property(emulator TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR)
  endif()
  string(CONCAT content
    "if(EXISTS [==[${exe}]==])\n"
    "  if(NOT EXISTS [==[${tests_file}]==] OR\n"
    "     NOT [==[${tests_file}]==] IS_NEWER_THAN [==[${exe}]==] OR\n"
    "     NOT [==[${tests_file}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR\n"
    "     NOT [==[${tests_file}]==] IS_NEWER_THAN [==[${VELMORA_DISCOVER_TESTS_SCRIPT}]==])\n"
    "    include([==[${VELMORA_DISCOVER_TESTS_SCRIPT}]==])\n"
    "    velmora_discover_tests(\n"
    "      TARGET [==[${name}]==]\n"
    "      EXECUTABLE [==[${exe}]==]\n"
    "      EMULATOR [==[${emulator}]==]\n"
    "      WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==]\n"
    "      CTEST_FILE [==[${tests_file}]==]\n"
    "      DISCOVERY_TIMEOUT 120 CASE_TIMEOUT 300 TIMEOUT_PER_CASE 10 MAX_TIMEOUT 900\n"
    "      LABELS [==[${ARG_LABELS}]==]\n"
    "      ENVIRONMENT [==[${ARG_ENVIRONMENT}]==]\n"
    "      PER_CASE_SUITES [==[${ARG_LONG_SUITES}]==]\n"
    "      ALONE_CASES [==[${ARG_ALONE_CASES}]==]\n"
    "      PER_CASE ${per_case} RUN_SERIAL ${ARG_SERIAL})\n"
    "  endif()\n"
    "  include([==[${tests_file}]==])\n"
    "else()\n"
    "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n"
    "endif()\n")
  file(GENERATE OUTPUT "${include_file}" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# velmora_benchmark(<name> SOURCES ... DEPS ...)
# A Google Benchmark executable. It runs once under ctest (label "bench", release builds only) so
# that its ratio lines appear in the test log.
function(velmora_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;ARGS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} velmora::bench_support velmora::build_flags)
  add_test(NAME ${name} COMMAND ${name} ${ARG_ARGS})
  set_tests_properties(${name} PROPERTIES LABELS bench TIMEOUT 900 RUN_SERIAL TRUE
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# velmora_fuzzer(<name> SOURCES ... DEPS ... CORPUS <dir>)
# A libFuzzer target (LLVMFuzzerTestOneInput). With VELMORA_LIBFUZZER it links libFuzzer; otherwise
# a small driver feeds it each file of its corpus. Either way ctest replays the corpus.
function(velmora_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} velmora::build_flags)
  if(VELMORA_LIBFUZZER)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_test(NAME ${name}_corpus COMMAND ${name} -runs=0 ${ARG_CORPUS})
  else()
    target_link_libraries(${name} PRIVATE velmora::fuzz_replay)
    add_test(NAME ${name}_corpus COMMAND ${name} ${ARG_CORPUS})
  endif()
  set_tests_properties(${name}_corpus PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()

# velmora_tool(<name> SOURCES ... DEPS ...)
# A command-line tool: the executable <name> (also its file name), installed into the bin
# directory on Linux (the Windows zip holds the library alone). Its sources see tools/support (the
# shared command line) and velmora/version.h.
function(velmora_tool name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tools/support
    ${VELMORA_GENERATED_INCLUDE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} velmora::build_flags)
  if(NOT WIN32 AND VELMORA_INSTALL)
    install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  endif()
endfunction()

# Adds every immediate subdirectory of the current source directory that has a CMakeLists.txt.
function(velmora_add_child_directories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
    ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
