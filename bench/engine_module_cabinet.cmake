lm_benchmark(NAME engine_module_cabinet_bench
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_module_cabinet_bench.cpp
             DEPS lm_engine_module)
