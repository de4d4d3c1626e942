# The pitch effects' audio-thread cost: the pitch detector's, the harmonizer's and the pitch
# shifter's worst 64-frame slices against the slice period, and the engine's real DFT against
# FFTW's own out-of-place transform.
if(TARGET lm_engine_postfx)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LM_BENCH_PITCH_FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
  lm_benchmark(NAME engine_pitch_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_pitch_bench.cpp
               DEPS lm_engine_postfx PkgConfig::LM_BENCH_PITCH_FFTW3F)
endif()
