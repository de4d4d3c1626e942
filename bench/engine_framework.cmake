lm_benchmark(NAME engine_framework_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_framework_bench.cpp
             DEPS lm_engine_framework)
