# Costing a long call under a tariff, beside the per-minute rule of a contact without one.
tallicor_add_bench(bench_tariff SOURCES ${CMAKE_CURRENT_LIST_DIR}/tariff_bench.cpp LIBS tallicor_db)
