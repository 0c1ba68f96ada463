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

    # The test command's own summary: each skip with its reason, and a run that skipped is not
    # among the tests that did not run; ctest's exit status is kept.
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env "CTEST=${CTEST}" bash "${RUN_CTEST}" --no-tests=error
        WORKING_DIRECTORY "${dir}"
        RESULT_VARIABLE status OUTPUT_VARIABLE summary ERROR_VARIABLE summary TIMEOUT 60)
    set(want "")
    set(unwanted "did not run")
    if(outcome STREQUAL "skip-one")
        set(want "Skipped here, each with the reason it gave:\n  outcome: 3 passed, 1 skipped\n    QtestOutcomes::first() this case cannot run on this machine\n")
    elseif(outcome STREQUAL "skip-all")
        set(want "  outcome: 0 passed, 1 skipped\n    QtestOutcomes::initTestCase() nothing here can run on this machine\n")
    elseif(outcome STREQUAL "skip-and-fail")
        set(want "1 - outcome (Failed)")
    else()
        set(unwanted "Skipped here")
    endif()
    if(want)
        string(FIND "${summary}" "${want}" at)
        if(at EQUAL -1)
            string(APPEND faults "  ${outcome}: the summary lacks \"${want}\"\n${summary}\n")
        endif()
    endif()
    string(FIND "${summary}" "${unwanted}" at)
    if(NOT at EQUAL -1)
        string(APPEND faults "  ${outcome}: the summary says \"${unwanted}\"\n${summary}\n")
    endif()
    if(expected STREQUAL "Failed")
        set(ok_status 8)
    else()
        set(ok_status 0)
    endif()
    if(NOT status EQUAL ok_status)
        string(APPEND faults "  ${outcome}: the test command ended with ${status}, ctest's status is ${ok_status}\n${summary}\n")
    endif()
endforeach()
if(faults)
    message(FATAL_ERROR "ctest reports Qt Test outcomes wrongly:\n${faults}")
endif()
message(STATUS "every outcome reported as expected")
