# Every model of the preamp set, clipper Off and On, per sample as shares of the whole amp
# engine's budget.
if(TARGET lm_engine_preamp)
  lm_benchmark(NAME engine_preamp_models_bench
               SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_preamp_models_bench.cpp
               DEPS lm_engine_preamp)
endif()
