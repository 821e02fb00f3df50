# Interface definitions compiled by tools/idlc.
#
# nv_idl_library(<target> IDL <file.idl> [IMPORTS <nv_idl_library targets>...])
#   Runs the interface compiler on <file.idl> at build time and creates a static,
#   position-independent library <target> holding the library's type-information
#   tables. Outputs go to ${CMAKE_BINARY_DIR}/generated/idl/:
#     <Stem>.h          interfaces, enumerations, IIDs, CLSIDs, LIBID (include it as
#                       "idl/<Stem>.h"; the target exports the include directory)
#     <Stem>_tlb.cpp    the tables norvanesa::idl::<Library>Tables
#   IMPORTS names the targets of the files this one reaches through `import "X.idl"` or
#   `importlib("X.tlb")`; their .idl files (and what they import in turn) are passed to
#   the compiler with --import, so that importlib("X.tlb") finds X.idl by its stem. The
#   imported targets must be defined before this one. <target> links them and
#   norvanesa_com PUBLIC. Editing an .idl file, a file it imports or the compiler
#   regenerates what depends on it.

function(nv_idl_library target)
  cmake_parse_arguments(ARG "" "IDL" "IMPORTS" ${ARGN})
  if(NOT ARG_IDL)
    message(FATAL_ERROR "nv_idl_library(${target}): IDL <file.idl> is required")
  endif()
  if(NOT NV_IDLC)
    message(FATAL_ERROR "nv_idl_library(${target}): tools/idlc must be added before")
  endif()
  get_filename_component(idl ${ARG_IDL} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(stem ${idl} NAME_WE)
  set(out_dir ${CMAKE_BINARY_DIR}/generated/idl)
  set(header ${out_dir}/${stem}.h)
  set(tables ${out_dir}/${stem}_tlb.cpp)

  set(import_files "")
  foreach(imp IN LISTS ARG_IMPORTS)
    if(NOT TARGET ${imp})
      message(FATAL_ERROR "nv_idl_library(${target}): IMPORTS ${imp} is not a target "
                          "defined before (define imported libraries first)")
    endif()
    get_target_property(imp_idl ${imp} NV_IDL_SOURCE)
    if(NOT imp_idl)
      message(FATAL_ERROR "nv_idl_library(${target}): ${imp} is not an nv_idl_library target")
    endif()
    get_target_property(imp_more ${imp} NV_IDL_IMPORT_FILES)
    list(APPEND import_files ${imp_idl} ${imp_more})
  endforeach()
  list(REMOVE_DUPLICATES import_files)
  set(import_args "")
  foreach(f IN LISTS import_files)
    list(APPEND import_args --import ${f})
  endforeach()

  add_custom_command(
    OUTPUT ${header} ${tables}
    COMMAND ${Python3_EXECUTABLE} -B ${NV_IDLC} ${idl} --out-dir ${out_dir} ${import_args}
            --depfile ${out_dir}/${stem}.d
    DEPENDS ${idl} ${import_files} ${NV_IDLC_SOURCES}
    DEPFILE ${out_dir}/${stem}.d
    COMMENT "Compiling ${stem}.idl"
    VERBATIM)

  add_library(${target} STATIC ${tables} ${header})
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    NV_IDL_SOURCE ${idl}
    NV_IDL_IMPORT_FILES "${import_files}")
  target_include_directories(${target} PUBLIC ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${target} PUBLIC norvanesa_com ${ARG_IMPORTS})
endfunction()
