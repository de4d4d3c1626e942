# The DSP library's kernels, Fourier transform and convolvers beside their references.
if(LM_BENCH AND TARGET lm_dsp)
  find_package(PkgConfig REQUIRED)
  find_library(LM_ZITA_CONVOLVER zita-convolver)
  lm_benchmark(NAME dsp_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/dsp_bench.cpp DEPS lm_dsp)
  if(TARGET dsp_bench)
    if(LM_ZITA_CONVOLVER)
      target_link_libraries(dsp_bench PRIVATE ${LM_ZITA_CONVOLVER})
      target_compile_definitions(dsp_bench PRIVATE LM_HAVE_ZITA=1)
    endif()
  endif()
endif()

# Each signal processor's cost per sample at 64- and 512-frame blocks.
if(LM_BENCH AND TARGET lm_dsp)
  lm_benchmark(NAME dsp_processors_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/dsp_processors_bench.cpp DEPS lm_dsp)
endif()

# The effects that the built-in effect bays drive, at 48 kHz in 64-frame blocks on fresh input.
if(LM_BENCH AND TARGET lm_dsp)
  lm_benchmark(NAME dsp_effects_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/dsp_effects_bench.cpp DEPS lm_dsp)
endif()
