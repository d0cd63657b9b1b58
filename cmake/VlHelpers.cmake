# Shared build helpers: warnings, sanitizers, library/test/benchmark/fuzz target helpers.

add_compile_options(-Wall -Wextra)

if(VL_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(VL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT VL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VL_SANITIZE must be empty, address or thread")
endif()
# The fuzz build instruments the libraries too, so libFuzzer's coverage reaches the parsers.
if(VL_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

macro(vl_add_subdirectory_if_exists dir)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_BINARY_DIR}/${dir})
  endif()
endmacro()

# vl_library(NAME [SHARED] [DEPS lib...] [QT component...])
# One library per folder: every *.cpp/*.h of the calling folder (not below) is a source.
function(vl_library name)
  cmake_parse_arguments(A "SHARED" "" "DEPS;QT;SOURCES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
                                   ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  list(APPEND srcs ${A_SOURCES})
  if(NOT srcs)
    # A folder whose code is still to come: an empty unit keeps the target linkable.
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${empty} "namespace { [[maybe_unused]] int vl_empty_unit; }\n")
    set(srcs ${empty})
  endif()
  if(A_SHARED)
    add_library(${name} SHARED ${srcs})
  else()
    add_library(${name} STATIC ${srcs})
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  if(A_DEPS)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  endif()
  foreach(c IN LISTS A_QT)
    target_link_libraries(${name} PUBLIC Qt6::${c})
  endforeach()
endfunction()

# vl_test(NAME SOURCES f... [LIBS lib...] [LABELS l...] [TSAN] [ENV k=v...])
# A GoogleTest executable registered with CTest. TSAN also builds it in the ThreadSanitizer
# build (the target group "tsan_tests", run with `ctest -L tsan`).
function(vl_test name)
  if(VL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "TSAN" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  set(labels unit ${A_LABELS})
  if(A_TSAN)
    list(APPEND labels tsan)
    set_property(GLOBAL APPEND PROPERTY VL_TSAN_TESTS ${name})
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set(env "VL_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "VL_BINARY_DIR=${CMAKE_BINARY_DIR}"
          "QT_QPA_PLATFORM=offscreen" ${A_ENV})
  # The discovered tests' properties pass through a generated script in which a list keeps only
  # its first entry: the labels become one word (ctest -L matches it as a pattern) and the
  # environment is set by running each test through env(1).
  list(JOIN labels "_" label_word)
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "/usr/bin/env;${env}")
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${label_word}" TIMEOUT ${A_TIMEOUT})
  set_property(GLOBAL APPEND PROPERTY VL_ALL_TESTS ${name})
endfunction()

# vl_script_test(NAME COMMAND cmd... [DEPENDS target...] [LABELS l...])
# A test that runs a command (a Python reference check, a tool round trip).
function(vl_script_test name)
  if(VL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "COMMAND;DEPENDS;LABELS;ENV" ${ARGN})
  add_test(NAME ${name} COMMAND ${A_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT 600
    ENVIRONMENT "VL_SOURCE_DIR=${CMAKE_SOURCE_DIR};VL_BINARY_DIR=${CMAKE_BINARY_DIR};QT_QPA_PLATFORM=offscreen;${A_ENV}")
endfunction()

# vl_benchmark(NAME SOURCES f... [LIBS lib...]): Google Benchmark executable, built not timed.
function(vl_benchmark name)
  if(VL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
endfunction()

# vl_fuzz_target(NAME SOURCES f... [LIBS lib...] [CORPUS dir])
# In the fuzz build (clang, VL_FUZZ): a libFuzzer binary. In the test build: the same entry
# point linked with a small driver that replays the seed corpus, registered as a test.
function(vl_fuzz_target name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  if(VL_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY VL_FUZZ_TARGETS "${name}|${A_CORPUS}")
  else()
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
    add_test(NAME ${name}_replay COMMAND ${name} ${A_CORPUS})
    set_tests_properties(${name}_replay PROPERTIES LABELS fuzz-replay TIMEOUT 300)
  endif()
endfunction()

# Writes the list of fuzz targets (name|corpus per line) for the test script and the
# aggregate target of the ThreadSanitizer build.
function(vl_finish_test_groups)
  get_property(fuzz GLOBAL PROPERTY VL_FUZZ_TARGETS)
  string(REPLACE ";" "\n" fuzz_lines "${fuzz}")
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz-targets.txt "${fuzz_lines}\n")
  get_property(tsan GLOBAL PROPERTY VL_TSAN_TESTS)
  if(tsan)
    add_custom_target(tsan_tests DEPENDS ${tsan})
  else()
    add_custom_target(tsan_tests)
  endif()
endfunction()

# vl_program(NAME SOURCES f... [LIBS lib...] [GUI]): a program with its version string stored in
# the ELF section ".vl_version" ("FileVersion" NUL value NUL), read back by DetectModuleVersion.
function(vl_program name)
  cmake_parse_arguments(A "GUI" "" "SOURCES;LIBS" ${ARGN})
  set(vfile ${CMAKE_BINARY_DIR}/generated/${name}_version.cpp)
  set(VL_PROGRAM_NAME ${name})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.cpp.in ${vfile} @ONLY)
  add_executable(${name} ${A_SOURCES} ${vfile})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()
