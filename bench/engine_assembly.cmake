# The whole engine as a host runs it: one process at 48 kHz in 64-frame blocks, at its defaults and
# at its heaviest setting, against the budget of 625 ns per sample; the silence after a burst.
if(TARGET lm_engine_plugin)
  lm_benchmark(NAME engine_assembly_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_assembly_bench.cpp
               DEPS lm_engine_plugin)
endif()
