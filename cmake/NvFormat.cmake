# `check-format` fails when a source file differs from what clang-format makes
# of it; `format` rewrites them in place. ctest runs the check too, so CI
# catches unformatted code.

find_program(NV_CLANG_FORMAT NAMES clang-format-14 clang-format)
if(NOT NV_CLANG_FORMAT)
  message(STATUS "clang-format not found: format targets disabled")
  return()
endif()

set(_nv_format_script ${PROJECT_SOURCE_DIR}/scripts/format.sh)
add_custom_target(check-format
  COMMAND ${_nv_format_script} --check ${NV_CLANG_FORMAT}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "Checking source formatting"
  VERBATIM)
add_custom_target(format
  COMMAND ${_nv_format_script} --fix ${NV_CLANG_FORMAT}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "Formatting sources"
  VERBATIM)
if(NV_BUILD_TESTS)
  add_test(NAME check-format
    COMMAND ${_nv_format_script} --check ${NV_CLANG_FORMAT}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(check-format PROPERTIES LABELS lint)
endif()
