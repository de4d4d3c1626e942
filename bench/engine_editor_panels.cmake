lm_benchmark(NAME engine_editor_panels_bench
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_editor_panels_bench.cpp
             DEPS lm_engine_panels)
if(TARGET engine_editor_panels_bench)
  target_compile_definitions(engine_editor_panels_bench PRIVATE LM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
