# The statistics over a long call log, beside SQLite's own GROUP BY of the same numbers.
tallicor_add_bench(bench_stats SOURCES ${CMAKE_CURRENT_LIST_DIR}/stats_bench.cpp LIBS tallicor_stats SQLite::SQLite3)
