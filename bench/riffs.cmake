lm_benchmark(NAME riffs_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/riffs_bench.cpp DEPS lm_audio_riffs)
