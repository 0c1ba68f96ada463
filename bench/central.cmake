# The central log's delivery against a bare libpq INSERT ... ON CONFLICT DO NOTHING, and a
# bounded load run of 200 machines, on a PostgreSQL server the benchmark starts.
tallicor_add_bench(bench_central SOURCES central.cpp LIBS tallicor_central tallicor_pg_support tallicor_db tallicor_reports)
target_compile_definitions(bench_central PRIVATE TALLICOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_include_directories(bench_central PRIVATE ${CMAKE_SOURCE_DIR}/tests)
