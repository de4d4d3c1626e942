lm_benchmark(NAME atrest_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/atrest_bench.cpp DEPS lm_app)
if(TARGET atrest_bench)
  add_dependencies(atrest_bench Lutemill)
  target_compile_definitions(atrest_bench PRIVATE LUTEMILL_PROGRAM="$<TARGET_FILE:Lutemill>"
                             LM_BINARY_DIR="${PROJECT_BINARY_DIR}")
endif()
