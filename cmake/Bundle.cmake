# Builds a target into the macOS bundle shape the programs expect at run time:
#   <NAME>.<EXT>/Contents/Info.plist
#   <NAME>.<EXT>/Contents/MacOS/<executable>
#   <NAME>.<EXT>/Contents/Resources/...   (copied from RESOURCES)
set(TSL_BUNDLE_DIR "${CMAKE_BINARY_DIR}/bundles" CACHE INTERNAL "")
set(_tsl_bundle_template "${CMAKE_CURRENT_LIST_DIR}/Info.plist.in")

function(tsl_bundle target)
  cmake_parse_arguments(B "" "NAME;EXTENSION;IDENTIFIER;SHORT_VERSION;PACKAGE_TYPE;RESOURCES" "" ${ARGN})
  if(NOT B_EXTENSION)
    set(B_EXTENSION app)
  endif()
  if(NOT B_PACKAGE_TYPE)
    set(B_PACKAGE_TYPE APPL)
  endif()
  set(root "${TSL_BUNDLE_DIR}/${B_NAME}.${B_EXTENSION}")
  get_target_property(exe ${target} OUTPUT_NAME)
  if(NOT exe)
    set(exe ${target})
  endif()
  set(BUNDLE_EXECUTABLE ${exe})
  set(BUNDLE_IDENTIFIER ${B_IDENTIFIER})
  set(BUNDLE_NAME ${B_NAME})
  set(BUNDLE_SHORT_VERSION ${B_SHORT_VERSION})
  set(BUNDLE_PACKAGE_TYPE ${B_PACKAGE_TYPE})
  configure_file(${_tsl_bundle_template} "${root}/Contents/Info.plist" @ONLY)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${root}/Contents/MacOS")
  else()
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${root}/Contents/MacOS" PREFIX "" SUFFIX "")
  endif()
  if(B_RESOURCES)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_directory "${B_RESOURCES}" "${root}/Contents/Resources"
      VERBATIM)
  endif()
  set_property(TARGET ${target} PROPERTY TSL_BUNDLE_ROOT "${root}")
endfunction()

# Adds every direct subdirectory of the current source folder that has a
# CMakeLists.txt, so a new tool or stand-in needs no edit here.
function(tsl_add_all_subdirectories)
  file(GLOB dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(dir ${dirs})
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# An installer plug-in bundle: the MODULE `target` made of `SOURCES` (the
# factory) and the static library `CORE` (the classes, also used by unit
# tests), with the platform layer and everything else linked in so the
# plug-in relies on none of the installer's symbols, and only the factory
# exported.
function(tsl_installer_plugin target)
  cmake_parse_arguments(P "" "NAME;IDENTIFIER;SHORT_VERSION;CORE;RESOURCES" "SOURCES" ${ARGN})
  set(exports "${PROJECT_SOURCE_DIR}/cmake/installer-plugin-exports.map")
  set_target_properties(${P_CORE} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  add_library(${target} MODULE ${P_SOURCES})
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    OUTPUT_NAME ${P_NAME}
    LINK_DEPENDS ${exports})
  target_link_libraries(${target} PRIVATE ${P_CORE})
  target_link_options(${target} PRIVATE
    "LINKER:--exclude-libs,ALL"
    "LINKER:--version-script=${exports}"
    "LINKER:--no-undefined")
  tsl_bundle(${target}
    NAME ${P_NAME}
    EXTENSION bundle
    IDENTIFIER ${P_IDENTIFIER}
    SHORT_VERSION ${P_SHORT_VERSION}
    PACKAGE_TYPE BNDL
    RESOURCES ${P_RESOURCES})
endfunction()
