# In-process modules: shared objects that CoCreateInstance loads with dlopen.
#
# nv_add_com_module(<target> SOURCES ... [LIBS ...])
#   Builds <target>.so (no "lib" prefix) as a MODULE library with hidden
#   visibility, so only the entry points marked NV_MODULE_EXPORT are exported and
#   the module's own lock count and helpers stay private to it. Links the shared
#   COM runtime (norvanesa_com) and applies the project's warnings. Outside the
#   sanitizer builds, undefined symbols fail the link instead of the first dlopen.

function(nv_add_com_module target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${target} MODULE ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  nv_project_target(${target})
  target_link_libraries(${target} PRIVATE norvanesa_com ${ARG_LIBS})
  if(NOT NV_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
