# The long run on the JACK dummy server (bench/longrun_bench.cpp): a test program of its own, run
# by scripts/bench and never by ctest. The audio-thread probe replaces the C library's allocation,
# lock and file functions for the whole program, so it is built where the real-time tests are.
if(LM_BENCH AND NOT LM_SANITIZE AND NOT LM_TSAN AND NOT LM_FUZZ AND TARGET lm_audio_riffs)
  add_executable(longrun_bench ${CMAKE_CURRENT_SOURCE_DIR}/longrun_bench.cpp
                 ${PROJECT_SOURCE_DIR}/core/tests/realtime/AudioThreadProbe.cpp)
  target_link_libraries(longrun_bench PRIVATE lm_audio_riffs lm_audio_backing lm_audio_effects
                        ${CMAKE_DL_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(longrun_bench PRIVATE LM_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                             LM_BINARY_DIR="${PROJECT_BINARY_DIR}")
  lm_warnings(longrun_bench)
endif()
