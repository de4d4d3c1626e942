lm_benchmark(NAME panels_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/panels_bench.cpp
             DEPS lm_ui_controls)
if(TARGET panels_bench)
  add_dependencies(panels_bench lm_app_resources)
  target_compile_definitions(panels_bench PRIVATE LM_BINARY_DIR="${PROJECT_BINARY_DIR}")
endif()
