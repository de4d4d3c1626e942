# The host's view of the engine through the Wrapfold shell: parameter reads while the document
# is held, writes, and what the shell adds to a block and to an event list.
if(TARGET lm_shell AND TARGET lm_engine_plugin)
  lm_benchmark(NAME shell_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_bench.cpp
               DEPS lm_shell lm_engine_plugin)
  if(TARGET shell_bench)
    add_dependencies(shell_bench Tubeforge)
    target_compile_definitions(shell_bench PRIVATE TUBEFORGE_SO="$<TARGET_FILE:Tubeforge>"
      INSTALL_SCRIPT="${PROJECT_SOURCE_DIR}/plugins/shell/install-wrapfold.sh")
  endif()
endif()
