# Emberamp: cost of the tube-amp chain per sample at 64-frame blocks, 48 kHz.
if(TARGET lm_tubeamp)
  lm_benchmark(NAME tubeamp_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/tubeamp_bench.cpp DEPS lm_tubeamp)
endif()
