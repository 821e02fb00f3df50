# Test helpers.
#
# nv_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...])
#   Builds a GoogleTest program from the sources, links GTest/GMock and the
#   given libraries, and registers each test case with ctest.

if(NOT NV_BUILD_TESTS)
  return()
endif()

enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

function(nv_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  nv_project_target(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 120)
endfunction()
