# The start-up check of the call database, quick check included, over a log of 1,000,000 calls.
# The bare baseline goes through SQLite's C API (public domain), the library Qt's driver uses.
find_package(SQLite3 REQUIRED)
tallicor_add_bench(bench_dbcheck SOURCES dbcheck.cpp LIBS tallicor_db SQLite::SQLite3)
