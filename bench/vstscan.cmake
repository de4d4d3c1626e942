# The plug-in checker: the time one check of a plug-in file takes, for each plug-in installed
# (Debian's packages in scripts/packages/vsthost.list) and our own amp.
if(TARGET lm_audio_vsthost AND TARGET lutemill-vstscan)
  lm_benchmark(NAME vstscan_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/vstscan_bench.cpp
               DEPS lm_audio_vsthost)
  if(TARGET vstscan_bench)
    add_dependencies(vstscan_bench lutemill-vstscan)
    target_compile_definitions(vstscan_bench PRIVATE
                               VSTSCAN_SCANNER="$<TARGET_FILE:lutemill-vstscan>")
    if(TARGET Emberamp)
      add_dependencies(vstscan_bench Emberamp)
      target_compile_definitions(vstscan_bench PRIVATE EMBERAMP_SO="$<TARGET_FILE:Emberamp>")
    endif()
  endif()
endif()
