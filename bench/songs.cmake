lm_benchmark(NAME songs_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/songs_bench.cpp DEPS lm_app)
if(TARGET songs_bench)
  add_dependencies(songs_bench lm_app_resources)
endif()
