lm_benchmark(NAME net_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/net_bench.cpp DEPS lm_net)
