# The call monitor's tick and WriteCall over a long call log, each against its bare baseline
# through SQLite's C API (public domain), the library Qt's driver uses.
find_package(SQLite3 REQUIRED)
tallicor_add_bench(bench_monitor SOURCES monitor.cpp LIBS tallicor_monitor tallicor_db SQLite::SQLite3)
