# The amp section: the K-method power stage of the tube power amps per model size and rate, its
# two inner costs apart, and the whole amp unit, as shares of the whole amp engine's budget.
if(TARGET lm_engine_amp)
  lm_benchmark(NAME engine_amp_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_amp_bench.cpp
               DEPS lm_engine_amp)
endif()
