lm_benchmark(NAME engine_editor_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_editor_bench.cpp
             DEPS lm_engine_widgets)
if(TARGET engine_editor_bench)
  target_compile_definitions(engine_editor_bench PRIVATE LM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
