# Our effects beside their closest guitarix-lv2 counterparts, run through a small LV2 host in the
# same process on the same guitar-like signal; built only where lilv is installed.
if(LM_BENCH)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LM_LILV IMPORTED_TARGET lilv-0)
  if(LM_LILV_FOUND)
    add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/lv2 ${CMAKE_CURRENT_BINARY_DIR}/lv2)
  endif()
endif()
if(LM_BENCH AND LM_LILV_FOUND AND TARGET lm_dsp AND TARGET lm_engine_dsp AND TARGET lm_tubeamp
   AND TARGET lm_engine_amp AND TARGET lm_engine_module)
  lm_benchmark(NAME sidebyside_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sidebyside_bench.cpp
               DEPS lm_lv2host lm_dsp lm_engine_dsp lm_tubeamp lm_engine_amp lm_engine_module)
endif()
