# Runs the Qt Test program once per outcome under a ctest of its own, with the skip rule every
# test gets, and checks the status ctest gives it.
set(cases
    "pass|Passed"
    "skip-all|Skipped"
    "skip-one|Skipped"
    "skip-and-fail|Failed"
    "fail|Failed")
set(faults "")
foreach(entry IN LISTS cases)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 outcome)
    list(GET parts 1 expected)
    set(dir "${WORK}/${outcome}")
    file(REMOVE_RECURSE "${dir}")
    file(MAKE_DIRECTORY "${dir}")
    file(WRITE "${dir}/CTestTestfile.cmake"
        "add_test(outcome \"${PROGRAM}\" ${outcome})\n"
        "set_tests_properties(outcome PROPERTIES SKIP_REGULAR_EXPRESSION \"${SKIP_REGEX}\")\n")
    execute_process(COMMAND "${CTEST}" --no-tests=error WORKING_DIRECTORY "${dir}"
        OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT 60)
    # ctest's line for the test: "1/1 Test #1: outcome ....   Passed" (or "***Skipped", "***Failed").
    string(REGEX MATCH "Test +#1: outcome[ .*]+([A-Za-z]+)" line "${out}")
    if(NOT CMAKE_MATCH_1 STREQUAL expected)
        string(APPEND faults "  ${outcome}: ctest said \"${CMAKE_MATCH_1}\", expected \"${expected}\"\n${out}\n")
    endif()
endforeach()
if(faults)
    message(FATAL_ERROR "ctest reports Qt Test outcomes wrongly:\n${faults}")
endif()
message(STATUS "every outcome reported as expected")
