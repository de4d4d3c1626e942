# Build conventions shared by every folder of the project.
include_guard(GLOBAL)

option(LM_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(LM_TSAN "Build with ThreadSanitizer" OFF)
# Developers and CI turn warnings into errors (scripts/test does); a user's or packager's build
# must never fail on a new compiler's false warning, so it is off by default.
option(LM_WERROR "Treat compiler warnings in our own code as errors" OFF)
option(LM_FUZZ "Build the libFuzzer targets (clang only)" OFF)
option(LM_BENCH "Build the Google Benchmark programs" ON)

find_program(LM_CCACHE ccache)
if(LM_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${LM_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${LM_CCACHE})
endif()

if(LM_SANITIZE OR LM_FUZZ)
  # The undefined-behaviour checks on every pointer use (null, alignment) and every virtual call
  # (vptr) made the unoptimised build's compile 60 % slower for what the address sanitizer
  # already reports as a fault; the arithmetic, bounds, shift, conversion and enum checks stay.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr,alignment,null
                      -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(LM_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(LM_TSAN)
  if(LM_SANITIZE OR LM_FUZZ)
    message(FATAL_ERROR "ThreadSanitizer cannot be combined with the address sanitizer builds")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# lld links the project's hundreds of programs four to five times faster than the default linker;
# on a small machine with an empty compiler cache that is minutes of every build.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld LM_HAVE_LLD)
if(LM_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

find_package(GTest REQUIRED)
include(GoogleTest)

# Warnings in our own code (third-party headers come in as SYSTEM includes); errors when
# LM_WERROR is on.
function(lm_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  if(LM_WERROR AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Werror)
    # GCC 12 at -O3 reports bounds and overlap faults inside the standard library's own string
    # code that cannot happen (its known false positives); they stay visible as warnings.
    if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-error=array-bounds -Wno-error=restrict
                             -Wno-error=stringop-overflow -Wno-error=stringop-overread)
    endif()
  endif()
endfunction()

# lm_library(NAME <target> [SOURCES ...] [DEPS ...] [SYSTEM_DEPS ...])
# Sources default to every .cpp/.c of the folder (not its tests); the folder's parent of the
# project root is the include root, so headers are included as "core/DString.h".
# Libraries and test programs compile their files together, in batches of this many (0: the whole
# target as one unit). Files of one target share most of their headers and generated code, so a
# batch parses and instantiates them once; on a small machine that halves the build. A file's
# helpers in unnamed namespaces therefore need names of their own within their target: with the
# default, a clash shows at once whatever the order of the files. Smaller batches rebuild less
# after an edit.
set(LM_UNITY_BATCH 0 CACHE STRING "Files of a target compiled together (0: the whole target)")

# A batch is one file to the compiler, so a type from an unnamed namespace used by another file's
# class looks as if it came from a header; GCC's warning about that says nothing here.
function(lm_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${LM_UNITY_BATCH})
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

function(lm_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS;SYSTEM_DEPS" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  if(A_SOURCES)
    add_library(${A_NAME} STATIC ${A_SOURCES})
    target_include_directories(${A_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${A_NAME} PUBLIC ${A_DEPS} ${A_SYSTEM_DEPS})
    lm_warnings(${A_NAME})
    lm_unity(${A_NAME})
    lm_record_layer(${A_NAME} "${CMAKE_CURRENT_SOURCE_DIR}" "${A_DEPS}" "$<TARGET_FILE:${A_NAME}>")
  else()
    add_library(${A_NAME} INTERFACE)
    target_include_directories(${A_NAME} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${A_NAME} INTERFACE ${A_DEPS} ${A_SYSTEM_DEPS})
    lm_record_layer(${A_NAME} "${CMAKE_CURRENT_SOURCE_DIR}" "${A_DEPS}" "")
  endif()
endfunction()

# The map of libraries, their folders and the libraries each may use, which the layering test
# reads: a library's headers are open to exactly the folders of its dependency list.
function(lm_record_layer target dir deps archive)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${dir})
  string(REPLACE ";" "," deps "${deps}")
  set_property(GLOBAL APPEND PROPERTY LM_LAYERS "${target}|${folder}|${deps}|${archive}")
endfunction()

# Called once at the end of the top-level list: writes the map and adds the layering tests.
function(lm_layering_tests)
  get_property(layers GLOBAL PROPERTY LM_LAYERS)
  string(REPLACE ";" "\n" text "${layers}")
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/layers.txt CONTENT "${text}\n")
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(checker ${PROJECT_SOURCE_DIR}/tools/layering/check_layering.py)
  add_test(NAME layering COMMAND Python3::Interpreter ${checker} --root ${PROJECT_SOURCE_DIR}
           --layers ${PROJECT_BINARY_DIR}/layers.txt --symbols)
  add_test(NAME layering_rules COMMAND Python3::Interpreter
           ${PROJECT_SOURCE_DIR}/tools/layering/tests/test_check_layering.py)
  # The sanitizer builds see the same sources; one check is enough.
  set_tests_properties(layering layering_rules PROPERTIES LABELS nosan)
  lm_planted_violation_tests()
endfunction()

# The checks' own test: each planted violation of the table in tools/guards/planted_violations.py
# must be reported. The real-time and layering rows run in the plain builds, the race row in the
# thread sanitizer's build (it needs the display).
function(lm_planted_violation_tests)
  set(table ${PROJECT_SOURCE_DIR}/tools/guards/planted_violations.py)
  if(LM_TSAN)
    if(TARGET ui_framework_planted_race)
      add_test(NAME planted_violations_race
               COMMAND ${PROJECT_SOURCE_DIR}/scripts/on-display $<TARGET_FILE:Python3::Interpreter>
               ${table} --rows race --race-program $<TARGET_FILE:ui_framework_planted_race>
               --suppressions ${PROJECT_SOURCE_DIR}/scripts/tsan.supp)
      set_tests_properties(planted_violations_race PROPERTIES RESOURCE_GROUPS "displays:1")
    endif()
  elseif(NOT LM_SANITIZE AND NOT LM_FUZZ)
    get_property(programs GLOBAL PROPERTY LM_PLANTED_PROGRAMS)
    add_test(NAME planted_violations COMMAND Python3::Interpreter ${table} --rows realtime,layering,strace
             --root ${PROJECT_SOURCE_DIR} --layers ${PROJECT_BINARY_DIR}/layers.txt
             --realtime-program ${programs})
    set_tests_properties(planted_violations PROPERTIES LABELS nosan)
  endif()
endfunction()

# lm_tests(NAME <exe> [SOURCES ...] DEPS ... [LABELS ...] [X11_DISPLAY])
# One GoogleTest program per folder; sources default to tests/*.cpp. X11_DISPLAY: some of its
# tests open windows, so each of its tests gets a display no other program uses meanwhile (a
# window manager and toolkits that walk the window tree trip over windows that vanish, and a
# menu closes when another program's window takes the focus).
function(lm_tests)
  cmake_parse_arguments(A "X11_DISPLAY;JACK_SERVER;SINGLE_THREADED;TIMING" "NAME" "SOURCES;DEPS;LABELS" ${ARGN})
  # A program whose code under test never meets a second thread gives ThreadSanitizer nothing
  # to judge; the thread build leaves it out to keep CI within its time.
  if(LM_TSAN AND A_SINGLE_THREADED)
    return()
  endif()
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  endif()
  if(NOT A_SOURCES)
    return()
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # The test framework's headers cost more to parse than most tests: in smaller batches, parse
  # them once a program. A program compiled as one unit parses them once anyway.
  if(NOT LM_UNITY_BATCH EQUAL 0)
    target_precompile_headers(${A_NAME} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  # Test files share the framework's matchers and printers as well as the library's inline code.
  lm_unity(${A_NAME})
  set(test_deps)
  foreach(dep IN LISTS A_DEPS)
    if(dep MATCHES "^lm_")
      list(APPEND test_deps ${dep})
    endif()
  endforeach()
  lm_record_layer(${A_NAME} "${CMAKE_CURRENT_SOURCE_DIR}/tests" "${test_deps}" "")
  target_compile_definitions(${A_NAME} PRIVATE LM_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                             LM_BINARY_DIR="${PROJECT_BINARY_DIR}")
  lm_warnings(${A_NAME})
  # The code under test keeps the build's optimisation (it lives in the libraries); the tests' own
  # files, mostly the framework's macros and matchers, compile in half the time at -O1, which on a
  # small machine is minutes of every clean build. Timings are measured in bench/, not here.
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    target_compile_options(${A_NAME} PRIVATE -O1)
  endif()
  set(props ENVIRONMENT "LM_TEST=1")
  if(A_X11_DISPLAY)
    list(APPEND A_LABELS display)
  endif()
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  set(locks)
  # Each window program asks ctest for a display; scripts/test runs a pool of them (see
  # scripts/on-display, which also makes programs take turns when ctest is run without one).
  if(A_X11_DISPLAY)
    set_property(TARGET ${A_NAME} PROPERTY CROSSCOMPILING_EMULATOR
                 ${PROJECT_SOURCE_DIR}/scripts/on-display)
    list(APPEND props RESOURCE_GROUPS "displays:1")
  endif()
  # JACK servers share one registry in /dev/shm; servers started and stopped while other tests'
  # clients attach have brought a client down with SIGBUS. Programs that use JACK take turns.
  if(A_JACK_SERVER)
    list(APPEND locks jack_server)
  endif()
  if(locks)
    list(APPEND props RESOURCE_LOCK "${locks}")
  endif()
  # Tests that time a dummy server's cycles against the wall clock run alone: the other tests'
  # load makes the non-real-time server and its clients late.
  if(A_TIMING)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${A_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# lm_realtime_tests(NAME <exe> SOURCES ... DEPS ...)
# Tests that count allocations, lock waits and file calls on the audio thread. The probe replaces
# those functions for its whole program, so each folder's real-time checks are a program of their
# own; the sanitizers own the same functions, hence the "nosan" label.
function(lm_realtime_tests)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  # Never run under a sanitizer (see above), so never built there either.
  if(LM_SANITIZE OR LM_TSAN)
    return()
  endif()
  lm_tests(NAME ${A_NAME} SOURCES ${A_SOURCES} ${PROJECT_SOURCE_DIR}/core/tests/realtime/AudioThreadProbe.cpp
           DEPS ${A_DEPS} ${CMAKE_DL_LIBS} LABELS nosan)
  # The probe replaces the allocation functions themselves: it stays a file of its own.
  set_source_files_properties(${PROJECT_SOURCE_DIR}/core/tests/realtime/AudioThreadProbe.cpp
                              TARGET_DIRECTORY ${A_NAME} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# lm_planted_program(NAME <exe> FOR realtime|race SOURCES ... DEPS ...)
# A program whose own copy of a library file plants one violation for the checks' own test
# (tools/guards/planted_violations.py), which runs it and expects the violation reported; never a
# test of its own.
#   realtime: built with LM_PLANTED_VIOLATIONS and the audio-thread probe, where the real-time
#             tests are (no sanitizer); its audio path makes the call named at run time.
#   race:     built with LM_PLANTED_RACE in the thread sanitizer's build only; our code called
#             from the toolkit races with another thread.
function(lm_planted_program)
  cmake_parse_arguments(A "" "NAME;FOR" "SOURCES;DEPS" ${ARGN})
  if(A_FOR STREQUAL "realtime")
    if(LM_SANITIZE OR LM_TSAN)
      return()
    endif()
    add_executable(${A_NAME} ${A_SOURCES} ${PROJECT_SOURCE_DIR}/core/tests/realtime/AudioThreadProbe.cpp)
    target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} ${CMAKE_DL_LIBS} GTest::gtest GTest::gtest_main)
    target_compile_definitions(${A_NAME} PRIVATE LM_PLANTED_VIOLATIONS)
    set_property(GLOBAL APPEND PROPERTY LM_PLANTED_PROGRAMS "$<TARGET_FILE:${A_NAME}>")
  else()
    if(NOT LM_TSAN)
      return()
    endif()
    add_executable(${A_NAME} ${A_SOURCES})
    target_link_libraries(${A_NAME} PRIVATE ${A_DEPS})
    target_compile_definitions(${A_NAME} PRIVATE LM_PLANTED_RACE)
    lm_keep_x11_loaded(${A_NAME})
  endif()
  lm_warnings(${A_NAME})
endfunction()

# lm_fuzzer(NAME <target> SOURCE <file> CORPUS <dir> DEPS ...)
# Built only in the clang fuzz configuration; scripts/test runs each for a bounded time over its
# kept corpus.
function(lm_fuzzer)
  cmake_parse_arguments(A "" "NAME;SOURCE;CORPUS" "DEPS" ${ARGN})
  if(NOT LM_FUZZ)
    return()
  endif()
  add_executable(${A_NAME} ${A_SOURCE})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS})
  target_link_options(${A_NAME} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY LM_FUZZERS "${A_NAME}|${A_CORPUS}")
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${A_NAME})
  # The list of fuzzers and corpora, one "target|corpus" a line, read by scripts/test.
  get_property(all GLOBAL PROPERTY LM_FUZZERS)
  string(REPLACE ";" "\n" text "${all}")
  file(WRITE ${PROJECT_BINARY_DIR}/fuzzers.txt "${text}\n")
endfunction()

# lm_benchmark(NAME <exe> SOURCES ... DEPS ...): a Google Benchmark program in bench/, not run by ctest.
function(lm_benchmark)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(NOT LM_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  # Each prints the tree's commit, the cores, the load and the pinning it ran with. The file that
  # registers that is compiled once for all the programs: compiled into each of them, it cost a
  # small machine minutes of every clean build.
  if(NOT TARGET lm_bench_environment)
    add_library(lm_bench_environment OBJECT ${PROJECT_SOURCE_DIR}/bench/BenchEnvironment.cpp)
    target_link_libraries(lm_bench_environment PRIVATE benchmark::benchmark)
    target_include_directories(lm_bench_environment PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_definitions(lm_bench_environment PRIVATE LM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    lm_warnings(lm_bench_environment)
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} lm_bench_environment benchmark::benchmark)
  target_compile_definitions(${A_NAME} PRIVATE LM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  lm_warnings(${A_NAME})
endfunction()

# lm_keep_x11_loaded(<test program>)
# JUCE opens the X libraries at run time and closes them at shut-down; a test program that opens
# windows keeps them loaded, so that the leak checker can name the allocations those libraries
# keep for the process's life (the display tests leave them out of their reports).
function(lm_keep_x11_loaded target)
  if(NOT TARGET ${target})
    return()
  endif()
  find_package(X11)
  if(X11_FOUND)
    target_link_libraries(${target} PRIVATE ${X11_LIBRARIES})
    target_link_options(${target} PRIVATE -Wl,--no-as-needed ${X11_X11_LIB} -Wl,--as-needed)
  endif()
endfunction()
