lm_benchmark(NAME mixdown_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mixdown_bench.cpp DEPS lm_app)
if(TARGET mixdown_bench)
  add_dependencies(mixdown_bench lm_app_resources lutemill-vstscan lm_vst_amp_list)
endif()
