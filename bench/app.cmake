lm_benchmark(NAME app_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/app_bench.cpp DEPS lm_app)
if(TARGET app_bench)
  add_dependencies(app_bench Lutemill)
  target_compile_definitions(app_bench PRIVATE LUTEMILL_PROGRAM="$<TARGET_FILE:Lutemill>"
                             LM_BINARY_DIR="${PROJECT_BINARY_DIR}")
endif()
