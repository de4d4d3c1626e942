# The stomp and rack kit: the graphic equaliser beside guitarix-lv2's graphic EQ (through the LV2
# host of sidebyside.cmake, included first), the biquad pipeline, gain and mixer kernels scalar
# against four-wide, and the cost of the slot wrappers and selectors with every slot "Empty".
if(LM_BENCH AND TARGET lm_engine_postfx AND TARGET lm_lv2host)
  lm_benchmark(NAME stomps_kit_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/stomps_kit_bench.cpp
               DEPS lm_lv2host lm_engine_postfx)
endif()
