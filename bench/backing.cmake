lm_benchmark(NAME backing_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/backing_bench.cpp
             DEPS lm_audio_backing)
