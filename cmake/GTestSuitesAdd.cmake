# Run by CTest (see GTestSuites.cmake): adds one test per GoogleTest suite of
# FW_GTEST_EXE, listing the suites again only when the executable changed.
if(NOT EXISTS "${FW_GTEST_EXE}")
  add_test("${FW_GTEST_TARGET}.NOT_BUILT" "${FW_GTEST_EXE}")
  return()
endif()
if(NOT EXISTS "${FW_GTEST_LIST}" OR "${FW_GTEST_EXE}" IS_NEWER_THAN "${FW_GTEST_LIST}")
  execute_process(COMMAND "${FW_GTEST_EXE}" --gtest_list_tests WORKING_DIRECTORY "${FW_GTEST_WORKDIR}"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE rc TIMEOUT 60)
  if(NOT rc EQUAL 0)
    # Shown as a failing test rather than lost.
    add_test("${FW_GTEST_TARGET}.LIST_FAILED" "${FW_GTEST_EXE}" --gtest_list_tests)
    return()
  endif()
  # Suite lines start in the first column ("Suite." or "Prefix/Suite.  # TypeParam = ..."),
  # case lines are indented.
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.")
      list(APPEND suites "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  file(WRITE "${FW_GTEST_LIST}" "set(FW_GTEST_SUITES \"${suites}\")\n")
endif()
include("${FW_GTEST_LIST}")
foreach(suite IN LISTS FW_GTEST_SUITES)
  set(name "${FW_GTEST_TARGET}.${suite}${FW_GTEST_SUFFIX}")
  string(MAKE_C_IDENTIFIER "${name}" file)
  add_test("${name}" "${FW_GTEST_EXE}" "--gtest_filter=${suite}.*"
           "--gtest_output=xml:${FW_GTEST_RESULTS}/${file}.xml")
  set_tests_properties("${name}" PROPERTIES WORKING_DIRECTORY "${FW_GTEST_WORKDIR}"
                       ENVIRONMENT "${FW_GTEST_ENVIRONMENT}")
endforeach()
