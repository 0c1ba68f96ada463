# The central log's delivery against a bare libpq INSERT ... ON CONFLICT DO NOTHING, and a
# bounded load run of 200 machines, and a central report against psql \copy, on a PostgreSQL
# server the benchmark starts.
tallicor_add_bench(bench_central SOURCES central.cpp LIBS tallicor_central tallicor_pg_support tallicor_db SQLite::SQLite3)
target_compile_definitions(bench_central PRIVATE
    TALLICOR_BENCH_BUNDLE_DIR="${TALLICOR_BUNDLE_DIR}")
# The report is run as the bundle's tallicor-report.
add_dependencies(bench_central tallicor-report)
target_include_directories(bench_central PRIVATE ${CMAKE_SOURCE_DIR}/tests)
