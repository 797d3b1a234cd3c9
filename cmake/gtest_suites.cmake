# One CTest test per gtest suite, found when CTest runs (so a new case or suite needs no
# reconfigure). Each test runs its suite in one process: a sanitized test program takes a
# quarter of a second to start on a quiet machine and up to a second on a busy one, which per
# case was a good share of a run on two cores.
#
# Included from tests/CMakeLists.txt for zorvi_gtest_suites(); also included by CTest, through
# each program's generated include file, to list the suites (SUITES_EXE set).

if(NOT SUITES_EXE)
  set(ZORVI_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

  # zorvi_gtest_suites(TARGET PREFIX LABEL TIMEOUT ENV): the target's suites become tests
  # "PREFIX.Suite" (label LABEL, TIMEOUT seconds each, environment ENV).
  function(zorvi_gtest_suites target prefix label timeout env)
    set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
    set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
    file(GENERATE OUTPUT ${include_file} CONTENT
"set(SUITES_EXE [==[$<TARGET_FILE:${target}>]==])
set(SUITES_OUT [==[${list_file}]==])
set(SUITES_PREFIX [==[${prefix}]==])
set(SUITES_LABEL [==[${label}]==])
set(SUITES_TIMEOUT [==[${timeout}]==])
set(SUITES_ENV [==[${env}]==])
set(SUITES_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
if(NOT EXISTS \"\${SUITES_OUT}\" OR EXISTS \"\${SUITES_OUT}.failed\"
   OR \"\${SUITES_EXE}\" IS_NEWER_THAN \"\${SUITES_OUT}\"
   OR [==[${ZORVI_GTEST_SUITES_SCRIPT}]==] IS_NEWER_THAN \"\${SUITES_OUT}\"
   OR [==[${include_file}]==] IS_NEWER_THAN \"\${SUITES_OUT}\")
  include([==[${ZORVI_GTEST_SUITES_SCRIPT}]==])
endif()
include(\"\${SUITES_OUT}\")
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
  endfunction()
  return()
endif()

# CTest time: list the program's cases and write one add_test per suite.
# hang bound: listing reads no file and starts no thread; well under a second when quiet.
execute_process(COMMAND ${SUITES_EXE} --gtest_list_tests WORKING_DIRECTORY ${SUITES_DIR}
  TIMEOUT 120 OUTPUT_VARIABLE listed ERROR_VARIABLE listed_err RESULT_VARIABLE listed_rc)
set(script "")
if(NOT listed_rc EQUAL 0)
  # A program that cannot list its cases is one failing test, not a CTest run that stops; the
  # next run lists again.
  file(WRITE ${SUITES_OUT}.failed "${listed_err}")
  string(APPEND script "add_test([==[${SUITES_PREFIX}.list]==] [==[${SUITES_EXE}]==] --gtest_list_tests)\n")
  string(APPEND script "set_tests_properties([==[${SUITES_PREFIX}.list]==] PROPERTIES LABELS [==[${SUITES_LABEL}]==])\n")
else()
  file(REMOVE ${SUITES_OUT}.failed)
  string(REPLACE ";" "\\;" listed "${listed}")
  string(REPLACE "\n" ";" lines "${listed}")
  foreach(line IN LISTS lines)
    # A suite line starts in the first column and ends at its "." (a typed or parameterised
    # suite adds a "  # TypeParam = ..." comment); its cases follow, indented.
    if(line MATCHES "^([^ #][^ ]*)\\.( *#.*)?$")
      set(suite ${CMAKE_MATCH_1})
      if(suite MATCHES "^DISABLED_|/DISABLED_")
        continue()
      endif()
      set(name ${SUITES_PREFIX}.${suite})
      string(APPEND script "add_test([==[${name}]==] [==[${SUITES_EXE}]==] [==[--gtest_filter=${suite}.*]==])\n")
      string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${SUITES_LABEL}]==] TIMEOUT ${SUITES_TIMEOUT} WORKING_DIRECTORY [==[${SUITES_DIR}]==] ENVIRONMENT [==[${SUITES_ENV}]==])\n")
    endif()
  endforeach()
endif()
file(WRITE ${SUITES_OUT} "${script}")
