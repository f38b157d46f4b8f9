# One CTest entry per Qt Test function, so the functions of one executable run
# in parallel and a slow one shows by name. The functions are read from the
# built executable (`-functions`) after every link, the way
# gtest_discover_tests reads Google Test cases; a new test function needs no
# CMake change.
#
#   kov_discover_qt_tests(TARGET [LABELS l...] [ENVIRONMENT e...] [PROCESSORS n] [TIMEOUT s])
#
# Each entry is named "TARGET.function" and runs "TARGET function". In a cross
# build both the listing and the tests run through CMAKE_CROSSCOMPILING_EMULATOR.

set(KOV_QT_DISCOVERY_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

if(CMAKE_SCRIPT_MODE_FILE)
  # Build step: list the functions of TEST_EXECUTABLE into TEST_LIST_FILE.
  string(REPLACE "|" ";" emulator "${TEST_EMULATOR}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env QT_QPA_PLATFORM=offscreen ${emulator} "${TEST_EXECUTABLE}" -functions
                  OUTPUT_VARIABLE listed RESULT_VARIABLE result ERROR_VARIABLE errors TIMEOUT 60)
  if(NOT result EQUAL 0)
    file(REMOVE "${TEST_LIST_FILE}")
    message(FATAL_ERROR "Listing the test functions of ${TEST_EXECUTABLE} failed (${result}):\n${errors}")
  endif()
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*\\(\\)" functions "${listed}")
  list(TRANSFORM functions REPLACE "\\(\\)$" "")
  list(JOIN functions "\n" text)
  file(WRITE "${TEST_LIST_FILE}" "${text}\n")
  return()
endif()

function(kov_discover_qt_tests target)
  cmake_parse_arguments(arg "" "PROCESSORS;TIMEOUT" "LABELS;ENVIRONMENT" ${ARGN})
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_functions.txt")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_qt_tests.cmake")
  set(emulator "")
  if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
    set(emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
  endif()
  list(JOIN emulator "|" emulator_arg)
  set(emulator_words "")
  foreach(word IN LISTS emulator)
    string(APPEND emulator_words "[==[${word}]==] ")
  endforeach()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>" -D "TEST_EMULATOR=${emulator_arg}"
            -D "TEST_LIST_FILE=${list_file}" -P "${KOV_QT_DISCOVERY_SCRIPT}"
    BYPRODUCTS "${list_file}"
    VERBATIM)

  set(props "")
  if(arg_LABELS)
    string(APPEND props " LABELS [==[${arg_LABELS}]==]")
  endif()
  if(arg_ENVIRONMENT)
    string(APPEND props " ENVIRONMENT [==[${arg_ENVIRONMENT}]==]")
  endif()
  if(arg_PROCESSORS)
    string(APPEND props " PROCESSORS ${arg_PROCESSORS}")
  endif()
  if(arg_TIMEOUT)
    string(APPEND props " TIMEOUT ${arg_TIMEOUT}")
  endif()
  file(GENERATE OUTPUT "${include_file}" CONTENT
"if(EXISTS [==[${list_file}]==])
  file(STRINGS [==[${list_file}]==] functions)
  foreach(f IN LISTS functions)
    add_test(\"${target}.\${f}\" ${emulator_words}[==[$<TARGET_FILE:${target}>]==] \${f})
    set_tests_properties(\"${target}.\${f}\" PROPERTIES${props})
  endforeach()
else()
  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
