# The stomp models' cost per sample, oversampling off and on, each distortion, wah and compressor
# model beside its closest guitarix-lv2 counterpart (through the LV2 host of sidebyside.cmake,
# included first), and the worst slice of a tube-screamer drive change.
if(LM_BENCH AND TARGET lm_engine_stomps AND TARGET lm_lv2host)
  lm_benchmark(NAME sidebyside_stomps_bench
               SOURCES ${CMAKE_CURRENT_LIST_DIR}/sidebyside_stomps_bench.cpp
               DEPS lm_lv2host lm_engine_stomps)
endif()
