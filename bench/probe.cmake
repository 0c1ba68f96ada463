# The line probe runs on the program's one thread once a second: it has to answer in well under
# a millisecond or two, whatever the machine runs.
tallicor_add_bench(bench_probe SOURCES probe.cpp LIBS pellwick_core util)
target_include_directories(bench_probe PRIVATE ${CMAKE_SOURCE_DIR}/tests)
