# The first tick after start-up over long call logs, beside a bare Qt program in the tray with
# a 1 s timer; the logs are made through SQLite's C API (public domain).
add_executable(bench_bare_tray ${CMAKE_CURRENT_LIST_DIR}/bare_tray.cpp)
target_link_libraries(bench_bare_tray PRIVATE Qt6::Widgets)
# The whole-process CPU clock of a running program, read by bench/idle-cpu.sh.
add_executable(bench_cpu_clock ${CMAKE_CURRENT_LIST_DIR}/cpu_clock.cpp)
find_package(SQLite3 REQUIRED)
tallicor_add_bench(bench_firsttick SOURCES ${CMAKE_CURRENT_LIST_DIR}/firsttick.cpp LIBS SQLite::SQLite3)
target_compile_definitions(bench_firsttick PRIVATE TALLICOR_BENCH_BUNDLE_DIR="${TALLICOR_BUNDLE_DIR}"
                                                   TALLICOR_BENCH_BARE_TRAY="$<TARGET_FILE:bench_bare_tray>")
add_dependencies(bench_firsttick tallicor PellwickMon bench_bare_tray)
