# The amp engine's older DSP library: its FFT beside FFTW, and each processor's cost per sample.
if(TARGET lm_engine_dsp)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LM_BENCH_FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
  lm_benchmark(NAME engine_dsp_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_dsp_bench.cpp
               DEPS lm_engine_dsp PkgConfig::LM_BENCH_FFTW3F)
endif()
