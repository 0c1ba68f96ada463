# The call monitor's tick and WriteCall over a long call log.
tallicor_add_bench(bench_monitor SOURCES monitor.cpp LIBS tallicor_monitor tallicor_db)
