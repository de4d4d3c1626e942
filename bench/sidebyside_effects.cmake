# The layer chain's effects: the whole chain per frame, and each effect beside its closest
# guitarix-lv2 counterpart (through the LV2 host of sidebyside.cmake, which is included first).
if(LM_BENCH AND TARGET lm_audio_effects AND TARGET lm_lv2host)
  lm_benchmark(NAME effects_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/effects_bench.cpp
               DEPS lm_lv2host lm_audio_effects)
endif()
