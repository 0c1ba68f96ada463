# The report engine's benchmarks.
tallicor_add_bench(bench_reports SOURCES ${CMAKE_CURRENT_LIST_DIR}/reports_bench.cpp LIBS tallicor_reports_ui Qt6::Widgets)
target_compile_definitions(bench_reports PRIVATE TALLICOR_BENCH_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                                TALLICOR_BENCH_BUNDLE_DIR="${TALLICOR_BUNDLE_DIR}")
# The file benchmarks run the bundle's tallicor-report.
add_dependencies(bench_reports tallicor-report)
