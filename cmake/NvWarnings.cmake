# Warnings and sanitizer flags shared by every target of the project.
#
# nv_project_target(<target>) applies the project's warning set; our own code
# builds warning-free (-Werror). Third-party and generated sources are not
# passed through it.

set(NV_SANITIZE "" CACHE STRING "Sanitizers to build with: address;undefined or thread")

if(NV_SANITIZE)
  list(JOIN NV_SANITIZE "," _nv_san)
  add_compile_options(-fsanitize=${_nv_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_nv_san})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND "address" IN_LIST NV_SANITIZE)
    # Coverage for the libFuzzer targets reaches into the libraries they call.
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
endif()

function(nv_project_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
