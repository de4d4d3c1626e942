# The amp host: one period through the host bay against the plug-in called directly.
if(TARGET lm_audio_vsthost AND TARGET Emberamp)
  lm_benchmark(NAME vsthost_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/vsthost_bench.cpp
               DEPS lm_audio_vsthost)
  if(TARGET vsthost_bench)
    add_dependencies(vsthost_bench Emberamp)
    target_compile_definitions(vsthost_bench PRIVATE EMBERAMP_SO="$<TARGET_FILE:Emberamp>")
  endif()
endif()
