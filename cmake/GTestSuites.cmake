# fw_add_gtest_suites(<target> [SUFFIX <text>] [ENVIRONMENT <VAR=value...>])
#
# One CTest test per GoogleTest suite of <target> ("<target>.<Suite><SUFFIX>", running
# <target> --gtest_filter=<Suite>.*), instead of one per test case: every
# process start costs far more than most cases do (under the sanitizers most of
# all), while a suite's cases share one. A failing case is still named: the
# test's output (shown on failure) lists each failed case, each suite leaves
# its per-case results as JUnit XML in build/<preset>/gtest-results/ (named
# after the test, with characters other than letters and digits as "_"), and
# `<target> --gtest_filter=Suite.Case` reruns one case alone.
#
# The suites are listed when CTest starts (as gtest_discover_tests' PRE_TEST
# mode does) by GTestSuitesAdd.cmake, which runs the executable with
# --gtest_list_tests and keeps the list until the executable changes.
function(fw_add_gtest_suites target)
  cmake_parse_arguments(S "" "SUFFIX" "ENVIRONMENT" ${ARGN})
  string(MAKE_C_IDENTIFIER "${target}${S_SUFFIX}" stem)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${stem}_suites_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(FW_GTEST_TARGET \"${target}\")
set(FW_GTEST_SUFFIX \"${S_SUFFIX}\")
set(FW_GTEST_EXE \"$<TARGET_FILE:${target}>\")
set(FW_GTEST_LIST \"${CMAKE_CURRENT_BINARY_DIR}/${stem}_suites.cmake\")
set(FW_GTEST_WORKDIR \"${CMAKE_CURRENT_BINARY_DIR}\")
set(FW_GTEST_RESULTS \"${CMAKE_BINARY_DIR}/gtest-results\")
set(FW_GTEST_ENVIRONMENT \"${S_ENVIRONMENT}\")
include(\"${CMAKE_CURRENT_FUNCTION_LIST_DIR}/GTestSuitesAdd.cmake\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
