lm_benchmark(NAME ui_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ui_bench.cpp DEPS lm_ui_framework)
