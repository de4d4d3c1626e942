lm_benchmark(NAME waveform_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/waveform_bench.cpp DEPS lm_audio_riffs)
