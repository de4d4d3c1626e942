lm_benchmark(NAME engine_splines_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_splines_bench.cpp
             DEPS lm_engine_framework)
