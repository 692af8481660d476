# SPDX-License-Identifier: Apache-2.0
# Registers a GoogleTest executable's cases with ctest, at test time: ctest includes the file that
# velmora_test (VelmoraHelpers.cmake) generates for each suite executable, which calls
# velmora_discover_tests when the executable is newer than the list it wrote last time. It lists
# the cases with --gtest_list_tests and writes add_test and set_tests_properties calls into
# CTEST_FILE, which ctest then includes.
#
# By default a ctest test runs one gtest suite (`Suite`, with --gtest_filter=Suite.*), its cases one
# after the other in one process. A case runs as a ctest test of its own (`Suite.Case`, as before)
# when
#   - PER_CASE is on (the executable's cases need a fresh process each, or batching is off);
#   - its suite is one of PER_CASE_SUITES (long suites, so that the jobs share their cases);
#   - it is one of ALONE_CASES (a case that must run apart from the rest of its suite).
# The list of every registered test name goes into the variable <TARGET>_TESTS.

cmake_minimum_required(VERSION 3.25)

# Appends one command to `script`, every argument in brackets (`args` holds the rest verbatim).
function(_velmora_add_command command first)
  set(line "${command}([==[${first}]==]")
  foreach(arg IN LISTS ARGN)
    string(APPEND line " [==[${arg}]==]")
  endforeach()
  string(APPEND script "${line}")
  set(script "${script}" PARENT_SCOPE)
endfunction()

# The properties every test gets. A run whose every case skipped ends with gtest's summary
# "[  PASSED  ] 0 tests." followed by nothing but "[  SKIPPED ]" lines; one that skipped some
# cases and passed or failed others does not, and counts by its exit status.
function(_velmora_add_properties name timeout)
  _velmora_add_command(set_tests_properties "${name}" PROPERTIES
    WORKING_DIRECTORY "${_WORKING_DIR}" TIMEOUT "${timeout}" RUN_SERIAL "${_RUN_SERIAL}")
  string(APPEND script " SKIP_REGULAR_EXPRESSION "
    "\"\\\\[  PASSED  \\\\] 0 tests\\\\.\\r?\\n(\\\\[  SKIPPED \\\\][^\\n]*\\n)+$\"")
  if(_LABELS)
    string(APPEND script " LABELS [==[${_LABELS}]==]")
  endif()
  if(_ENVIRONMENT)
    string(APPEND script " ENVIRONMENT [==[${_ENVIRONMENT}]==]")
  endif()
  string(APPEND script ")\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()

function(velmora_discover_tests)
  cmake_parse_arguments("" ""
    "PER_CASE;RUN_SERIAL;TARGET;EXECUTABLE;WORKING_DIR;CTEST_FILE;DISCOVERY_TIMEOUT;CASE_TIMEOUT;TIMEOUT_PER_CASE;MAX_TIMEOUT"
    "EMULATOR;LABELS;ENVIRONMENT;PER_CASE_SUITES;ALONE_CASES" ${ARGN})
  if(_RUN_SERIAL)
    set(_RUN_SERIAL TRUE)
  else()
    set(_RUN_SERIAL FALSE)
  endif()

  execute_process(
    COMMAND ${_EMULATOR} "${_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${_WORKING_DIR}"
    TIMEOUT ${_DISCOVERY_TIMEOUT}
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR
      "Listing the cases of ${_EXECUTABLE} failed (${result}):\n${output}${errors}")
  endif()

  # Suites in listing order, and each suite's cases. gtest's names are letters, digits, '_' and
  # '/' (a parameterised suite's prefix, a case's index or generated name); a comment after '#'
  # gives the parameter or type, which the names leave out.
  string(REPLACE "\r" "" output "${output}")
  string(REPLACE ";" "" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE " *#.*$" "" line "${line}")
    if(line MATCHES "^([A-Za-z0-9_/]+)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set("cases_${suite}" "")
    elseif(suite AND line MATCHES "^  +([A-Za-z0-9_/]+)$")
      list(APPEND "cases_${suite}" "${CMAKE_MATCH_1}")
    endif()
  endforeach()

  set(script "")
  set(tests "")
  foreach(suite IN LISTS suites)
    set(cases "${cases_${suite}}")
    set(batched "")
    foreach(case IN LISTS cases)
      set(name "${suite}.${case}")
      if(_PER_CASE OR suite IN_LIST _PER_CASE_SUITES OR name IN_LIST _ALONE_CASES)
        _velmora_add_command(add_test "${name}" ${_EMULATOR} "${_EXECUTABLE}"
          "--gtest_filter=${name}" "--gtest_also_run_disabled_tests")
        string(APPEND script ")\n")
        _velmora_add_properties("${name}" "${_CASE_TIMEOUT}")
        if(suite MATCHES "^DISABLED_" OR case MATCHES "^DISABLED_")
          _velmora_add_command(set_tests_properties "${name}" PROPERTIES DISABLED TRUE)
          string(APPEND script ")\n")
        endif()
        list(APPEND tests "${name}")
      elseif(NOT suite MATCHES "^DISABLED_" AND NOT case MATCHES "^DISABLED_")
        list(APPEND batched "${name}")
      endif()
    endforeach()
    list(LENGTH batched count)
    if(count EQUAL 0)
      continue()
    endif()
    list(LENGTH cases all)
    if(count EQUAL all)
      set(filter "${suite}.*")
    else()
      list(JOIN batched ":" filter)
    endif()
    math(EXPR timeout "${_CASE_TIMEOUT} + ${_TIMEOUT_PER_CASE} * (${count} - 1)")
    if(timeout GREATER _MAX_TIMEOUT)
      set(timeout ${_MAX_TIMEOUT})
    endif()
    _velmora_add_command(add_test "${suite}" ${_EMULATOR} "${_EXECUTABLE}"
      "--gtest_filter=${filter}")
    string(APPEND script ")\n")
    _velmora_add_properties("${suite}" "${timeout}")
    list(APPEND tests "${suite}")
  endforeach()
  list(JOIN tests "]==] [==[" joined)
  string(APPEND script "set([==[${_TARGET}_TESTS]==] [==[${joined}]==])\n")
  file(WRITE "${_CTEST_FILE}" "${script}")
endfunction()
