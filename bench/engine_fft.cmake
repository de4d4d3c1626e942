# The engine's real FFT beside a raw FFTW plan, and its tuner on a guitar-like signal, each on
# fresh input every iteration.
if(TARGET lm_engine_dsp)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LM_BENCH_FFT_FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
  lm_benchmark(NAME engine_fft_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_fft_bench.cpp
               DEPS lm_engine_dsp PkgConfig::LM_BENCH_FFT_FFTW3F)
endif()
