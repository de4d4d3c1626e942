# The amp engine's time-based effects beside their guitarix-lv2 counterparts (through the LV2 host
# of sidebyside.cmake, which is included first), and the set-up of a two-chain engine.
if(LM_BENCH AND TARGET lm_lv2host AND TARGET lm_engine_postfx)
  lm_benchmark(NAME timefx_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/timefx_bench.cpp
               DEPS lm_lv2host lm_engine_postfx)
endif()
