# Shared build settings and helpers for the project's own targets.

set(ORV_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wnull-dereference
    -Wimplicit-fallthrough)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND ORV_WARNINGS -Wno-null-dereference)  # false positives in g++ 12 -O2
endif()
if(ORV_WERROR)
  list(APPEND ORV_WARNINGS -Werror)
endif()

if(ORV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# Fuzz builds (a build folder of their own): every library is compiled with
# libFuzzer's coverage instrumentation, so the code under test guides the
# fuzzer and not only its driver; only the fuzz drivers link libFuzzer.
if(ORV_BUILD_FUZZERS AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# orv_target_defaults(target): warnings for our own code.
function(orv_target_defaults target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${ORV_WARNINGS}>)
endfunction()

# orv_add_library(name SOURCES ... [DEPS ...]) — a static library with its
# public headers in ./include.
function(orv_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  orv_target_defaults(${name})
endfunction()

# orv_add_test(name SOURCES ... [DEPS ...] [LABELS ...]) — a GoogleTest
# executable registered with ctest, one ctest entry per test case.
function(orv_add_test name)
  if(NOT ORV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} orv_testsupport GTest::gtest GTest::gmock
                        GTest::gtest_main)
  orv_target_defaults(${name})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  # Empty LABELS/ENVIRONMENT must not be passed: an empty argument shifts
  # the property list.
  set(props TIMEOUT ${A_TIMEOUT})
  # One label at most: test discovery flattens the property list, so a
  # second label would be read as a property name.
  list(LENGTH A_LABELS label_count)
  if(label_count GREATER 1)
    message(FATAL_ERROR "${name}: one label at most")
  endif()
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  if(A_ENVIRONMENT)
    list(APPEND props ENVIRONMENT "${A_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# orv_add_benchmark(name SOURCES ... [DEPS ...]) — a Google Benchmark
# executable; scripts/bench runs every one of them.
function(orv_add_benchmark name)
  if(NOT ORV_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} orv_testsupport benchmark::benchmark)
  orv_target_defaults(${name})
  set_property(GLOBAL APPEND PROPERTY ORV_BENCHMARKS ${name})
endfunction()

# orv_add_fuzzer(name SOURCES ... DEPS ... CORPUS dir) — a libFuzzer target
# (clang with ORV_BUILD_FUZZERS) and, always, a replay executable that runs
# LLVMFuzzerTestOneInput over every file of the seed corpus as a ctest test.
function(orv_add_fuzzer name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  if(ORV_BUILD_TESTS)
    add_executable(${name}_replay ${A_SOURCES} ${PROJECT_SOURCE_DIR}/testsupport/src/fuzz_replay_main.cc)
    target_link_libraries(${name}_replay PRIVATE ${A_DEPS})
    orv_target_defaults(${name}_replay)
    add_test(NAME ${name}_replay COMMAND ${name}_replay ${A_CORPUS})
    set_tests_properties(${name}_replay PROPERTIES LABELS fuzz TIMEOUT 300)
  endif()
  if(ORV_BUILD_FUZZERS AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(${name} ${A_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${A_DEPS})
  endif()
endfunction()
