lm_benchmark(NAME graph_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/graph_bench.cpp DEPS lm_audio_graph)
