# libFuzzer targets.
#
# nv_add_fuzzer(<name> SOURCES ... [LIBS ...] [CORPUS <dir>])
#   The sources define LLVMFuzzerTestOneInput. Under clang with the address
#   sanitizer (the asan preset) the target is a real libFuzzer binary and ctest
#   runs it for a short, bounded smoke run. Under any other compiler it is
#   linked with a small replay driver that feeds it the seed corpus plus a fixed
#   set of derived inputs, so every build still exercises the parser.

set(NV_FUZZ_SMOKE_RUNS 20000 CACHE STRING "Iterations of each libFuzzer smoke run")

function(nv_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  nv_project_target(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set(_corpus "")
  if(ARG_CORPUS)
    set(_corpus ${ARG_CORPUS})
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND "address" IN_LIST NV_SANITIZE)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    if(NV_BUILD_TESTS)
      # libFuzzer adds the inputs it finds to the first corpus folder: give it one in the
      # build tree so that the seed corpus in the sources stays as committed.
      set(_work ${CMAKE_CURRENT_BINARY_DIR}/${name}.corpus)
      file(MAKE_DIRECTORY ${_work})
      add_test(NAME ${name}.smoke
        COMMAND ${name} -runs=${NV_FUZZ_SMOKE_RUNS} -max_len=4096 -rss_limit_mb=1024
                ${_work} ${_corpus})
      set_tests_properties(${name}.smoke PROPERTIES LABELS fuzz TIMEOUT 300)
    endif()
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/fuzz_replay_main.cpp)
    if(NV_BUILD_TESTS)
      add_test(NAME ${name}.replay COMMAND ${name} ${_corpus})
      set_tests_properties(${name}.replay PROPERTIES LABELS fuzz TIMEOUT 300)
    endif()
  endif()
endfunction()
