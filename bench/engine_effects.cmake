lm_benchmark(NAME engine_effects_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_effects_bench.cpp
             DEPS lm_engine_postfx)
