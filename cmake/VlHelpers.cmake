# Shared build helpers: warnings, sanitizers, library/test/benchmark/fuzz target helpers.

add_compile_options(-Wall -Wextra)

# Sanitizer and fuzz builds keep line tables only (-g1): their reports need function names and
# lines, not variables, and full debug information made up about a quarter of their build time.
if(NOT VL_SANITIZE STREQUAL "" OR VL_FUZZ)
  add_compile_options(-g1)
endif()

if(VL_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Executables of the test build are linked at a fixed address: an instrumented program carries
  # close to a million relative relocations, which every start (each test case is its own process,
  # scripts start vltool hundreds of times) would otherwise apply again; this is a quarter of a
  # vltool start.
  if(NOT VL_FUZZ)
    string(APPEND CMAKE_EXE_LINKER_FLAGS " -no-pie")
  endif()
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
  vl_no_automoc_unless_needed(${name} ${srcs})
  if(A_DEPS)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  endif()
  foreach(c IN LISTS A_QT)
    target_link_libraries(${name} PUBLIC Qt6::${c})
  endforeach()
endfunction()

# Precompiled headers of the tests (GCC only: clang rejects a header built with other flags, GCC
# falls back to the plain text): the standard library and GoogleTest, one header for every test
# (REUSE_FROM), compiled with the test code's options. Qt headers are left out: a Qt header set
# cost more to build than the few widget tests save, and GCC refuses it where the tests link
# other Qt modules than the header was built with.
set(vl_pch_headers <algorithm> <cstdint> <cstring> <filesystem> <functional> <map> <memory> <mutex>
    <optional> <set> <stdexcept> <string> <string_view> <thread> <utility> <vector>
    <gtest/gtest.h> <gmock/gmock.h>)

function(vl_pch_target name)
  if(TARGET ${name})
    return()
  endif()
  set(src ${CMAKE_BINARY_DIR}/generated/${name}.cpp)
  file(WRITE ${src} "// Holds the precompiled headers of ${name}.\n")
  add_library(${name} OBJECT EXCLUDE_FROM_ALL ${src})
  set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(${name} PRIVATE ${vl_pch_headers})
  target_compile_options(${name} PRIVATE ${VL_TEST_CODE_FLAGS})
endfunction()

# Whether any of the sources needs moc (AUTOMOC costs a scan and a compile per target).
function(vl_sources_need_moc out)
  set(files ${ARGN})
  foreach(f IN LISTS ARGN)
    string(REGEX REPLACE "\\.(cpp|cc)$" ".h" h "${f}")
    list(APPEND files ${h})
  endforeach()
  foreach(f IN LISTS files)
    if(EXISTS ${f})
      file(STRINGS ${f} hits REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE|\\.moc\"")
      if(hits)
        set(${out} TRUE PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# Turns AUTOMOC off for a target none of whose sources needs moc.
function(vl_no_automoc_unless_needed target)
  set(abs)
  foreach(s IN LISTS ARGN)
    get_filename_component(a ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND abs ${a})
  endforeach()
  vl_sources_need_moc(moc ${abs})
  if(NOT moc)
    set_target_properties(${target} PROPERTIES AUTOMOC OFF)
  endif()
endfunction()

# vl_test(NAME SOURCES f... [LIBS lib...] [LABELS l...] [TSAN] [TIMEOUT s] [ENV k=v...])
# GoogleTest cases registered with CTest. The test files of one tests/ folder are linked into one
# executable, `tests_<folder>` (e.g. tests/recordings/formats -> tests_recordings_formats), which
# saves a link and a listing run per file. NAME stays a target of its own, an OBJECT library with
# the sources, so target_compile_definitions(NAME ...) and add_dependencies(NAME ...) keep
# working on it. Tests with TSAN go to a second executable, `tests_<folder>_threads`, which the
# ThreadSanitizer build also builds (target group "tsan_tests", run with `ctest -L tsan`); tests
# of one folder with other LABELS, ENV or TIMEOUT get further executables (`tests_<folder>_2`...).
# A source named by several tests of one executable (a shared helper) is compiled once.
function(vl_test name)
  if(VL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "TSAN" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set(labels unit ${A_LABELS})
  if(A_TSAN)
    list(APPEND labels tsan)
  endif()
  set(env "VL_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "VL_BINARY_DIR=${CMAKE_BINARY_DIR}"
          "QT_QPA_PLATFORM=offscreen" ${A_ENV})

  # The executable these cases join: one per folder and kind of run.
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "[^A-Za-z0-9]+" "_" base "tests_${rel}")
  if(A_TSAN)
    string(APPEND base "_threads")
  endif()
  string(SHA1 key "${A_TSAN}|${labels}|${env}|${A_TIMEOUT}")
  get_property(group DIRECTORY PROPERTY VL_TEST_GROUP_${key})
  if(NOT group)
    set(group ${base})
    set(n 1)
    while(TARGET ${group})
      math(EXPR n "${n} + 1")
      set(group ${base}_${n})
    endwhile()
    set_property(DIRECTORY PROPERTY VL_TEST_GROUP_${key} ${group})
    add_executable(${group})
    set_target_properties(${group} PROPERTIES AUTOMOC OFF)
    target_link_libraries(${group} PRIVATE GTest::gtest_main)
    # The discovered tests' properties pass through a generated script in which a list keeps
    # only its first entry: the labels become one word (ctest -L matches it as a pattern) and
    # the environment is set by running each test through env(1).
    list(JOIN labels "_" label_word)
    set_target_properties(${group} PROPERTIES CROSSCOMPILING_EMULATOR "/usr/bin/env;${env}")
    gtest_discover_tests(${group}
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${label_word}" TIMEOUT ${A_TIMEOUT})
    if(A_TSAN)
      set_property(GLOBAL APPEND PROPERTY VL_TSAN_TESTS ${group})
    endif()
    set_property(GLOBAL APPEND PROPERTY VL_ALL_TESTS ${group})
  endif()

  # Sources already compiled for this executable (a helper several tests list) are left out.
  set(srcs)
  get_property(done TARGET ${group} PROPERTY VL_GROUP_SOURCES)
  foreach(s IN LISTS A_SOURCES)
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT abs IN_LIST done)
      list(APPEND srcs ${abs})
      set_property(TARGET ${group} APPEND PROPERTY VL_GROUP_SOURCES ${abs})
    endif()
  endforeach()
  if(NOT srcs)
    message(FATAL_ERROR "vl_test(${name}): every source is already in ${group}")
  endif()
  add_library(${name} OBJECT ${srcs})
  target_link_libraries(${name} PUBLIC ${A_LIBS} GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${VL_TEST_CODE_FLAGS})
  vl_sources_need_moc(moc ${srcs})
  if(NOT moc)
    set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND VL_PCH)
    vl_pch_target(vl_pch_tests)
    target_precompile_headers(${name} REUSE_FROM vl_pch_tests)
  endif()
  target_link_libraries(${group} PRIVATE ${name})
endfunction()

# The tests that need a freshly built target: a setup test builds it before them (a no-op when
# it is up to date), so a script test never runs a stale or missing program. The builds take one
# lock, as two builds in one tree must not overlap.
function(vl_require_built test)
  foreach(t IN LISTS ARGN)
    set(fixture vl_built_${t})
    get_property(have GLOBAL PROPERTY VL_BUILD_FIXTURES)
    if(NOT fixture IN_LIST have)
      set_property(GLOBAL APPEND PROPERTY VL_BUILD_FIXTURES ${fixture})
      add_test(NAME build_${t} COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${t})
      set_tests_properties(build_${t} PROPERTIES FIXTURES_SETUP ${fixture} RESOURCE_LOCK vl_build
                           LABELS build TIMEOUT 1800)
    endif()
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED ${fixture})
  endforeach()
endfunction()

# vl_script_test(NAME COMMAND cmd... [DEPENDS target...] [LABELS l...] [ENV k=v...])
# A test that runs a command (a Python reference check, a tool round trip). The targets in
# DEPENDS, and every target the command names with $<TARGET_FILE:...>, are built before it runs.
function(vl_script_test name)
  if(VL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "COMMAND;DEPENDS;LABELS;ENV" ${ARGN})
  add_test(NAME ${name} COMMAND ${A_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT 600
    ENVIRONMENT "VL_SOURCE_DIR=${CMAKE_SOURCE_DIR};VL_BINARY_DIR=${CMAKE_BINARY_DIR};QT_QPA_PLATFORM=offscreen;${A_ENV}")
  set(deps ${A_DEPENDS})
  string(REGEX MATCHALL "\\$<TARGET_FILE:[^>]+>" named "${A_COMMAND}")
  foreach(n IN LISTS named)
    string(REGEX REPLACE "^\\$<TARGET_FILE:([^>]+)>$" "\\1" t "${n}")
    list(APPEND deps ${t})
  endforeach()
  list(REMOVE_DUPLICATES deps)
  foreach(t IN LISTS deps)
    if(NOT TARGET ${t})
      message(FATAL_ERROR "vl_script_test(${name}): DEPENDS names ${t}, which is no target")
    endif()
  endforeach()
  if(deps)
    vl_require_built(${name} ${deps})
  endif()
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
  vl_no_automoc_unless_needed(${name} ${A_SOURCES})
endfunction()

# vl_fuzz_target(NAME SOURCES f... [LIBS lib...] [CORPUS dir])
# In the fuzz build (clang, VL_FUZZ): a libFuzzer binary. In the test build: the same entry
# point linked with a small driver that replays the seed corpus, registered as a test.
function(vl_fuzz_target name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  vl_no_automoc_unless_needed(${name} ${A_SOURCES})
  if(VL_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY VL_FUZZ_TARGETS "${name}|${A_CORPUS}")
    set_property(GLOBAL APPEND PROPERTY VL_FUZZ_TARGET_NAMES ${name})
  else()
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
    add_test(NAME ${name}_replay COMMAND ${name} ${A_CORPUS})
    set_tests_properties(${name}_replay PROPERTIES LABELS fuzz-replay TIMEOUT 300)
  endif()
endfunction()

# Writes the list of fuzz targets (name|corpus per line) for the test script, and the aggregate
# targets "fuzz_targets" (what the fuzz build needs, nothing else) and "tsan_tests" (what the
# ThreadSanitizer build needs).
function(vl_finish_test_groups)
  get_property(fuzz GLOBAL PROPERTY VL_FUZZ_TARGETS)
  string(REPLACE ";" "\n" fuzz_lines "${fuzz}")
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz-targets.txt "${fuzz_lines}\n")
  get_property(fuzz_names GLOBAL PROPERTY VL_FUZZ_TARGET_NAMES)
  add_custom_target(fuzz_targets)
  if(fuzz_names)
    add_dependencies(fuzz_targets ${fuzz_names})
  endif()
  get_property(tsan GLOBAL PROPERTY VL_TSAN_TESTS)
  add_custom_target(tsan_tests)
  if(tsan)
    add_dependencies(tsan_tests ${tsan})
  endif()
endfunction()

# vl_install_command(NAME PATH): `cmake --install` makes bin/NAME under the prefix a relative link
# to PATH (a path under the prefix), so the command runs the program in its own folder.
function(vl_install_command name path)
  install(CODE "
    set(vl_bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(MAKE_DIRECTORY \"\${vl_bin}\")
    message(STATUS \"Installing: \${vl_bin}/${name} -> ../${path}\")
    file(CREATE_LINK \"../${path}\" \"\${vl_bin}/${name}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${CMAKE_INSTALL_PREFIX}/bin/${name}\")")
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
  vl_no_automoc_unless_needed(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()
