lm_benchmark(NAME jackrate_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/jackrate_bench.cpp DEPS lm_audio_riffs)
if(TARGET jackrate_bench)
  # The test rig's scratch folders and the dummy server's process id file go to the build folder.
  target_compile_definitions(jackrate_bench PRIVATE LM_BINARY_DIR="${PROJECT_BINARY_DIR}")
endif()
