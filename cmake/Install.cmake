# Where `cmake --install` puts everything, in the layout of a Debian system
# (prefix /usr unless given):
#   libexec/tessel-dezerudav/   the programs the application and the launcher
#                               run, their bundles and the installer plug-ins
#   bin/                        the maker's tools (tsl-publish, tsl-certs)
#   lib/<multiarch>/            the authentication library, its pkg-config
#                               file and CMake package
#   include/                    its header
#   /etc/tessel-dezerudav/      the trusted configuration (anchors.pem,
#                               tessel-dezerudav.conf)
# Components name the Debian packages made of them (Packaging.cmake).
include(CMakePackageConfigHelpers)

set(TSL_COMPONENT_PROGRAMS programs)
set(TSL_COMPONENT_LIBRARY library)
set(TSL_COMPONENT_DEVELOPMENT development)
set(TSL_COMPONENT_PUBLISHING publishing)

# A bundle made by tsl_bundle: its program or module, Info.plist and
# resources, in the bundle's shape below libexec.
function(tsl_install_bundle target component)
  get_target_property(root ${target} TSL_BUNDLE_ROOT)
  get_filename_component(bundle "${root}" NAME)
  set(contents "${TSL_INSTALL_LIBEXEC_DIR}/${bundle}/Contents")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    install(TARGETS ${target} RUNTIME DESTINATION "${contents}/MacOS" COMPONENT ${component})
  else()
    install(TARGETS ${target} LIBRARY DESTINATION "${contents}/MacOS" COMPONENT ${component})
  endif()
  install(FILES "${root}/Contents/Info.plist" DESTINATION "${contents}" COMPONENT ${component})
  install(DIRECTORY "${root}/Contents/Resources" DESTINATION "${contents}" COMPONENT ${component} OPTIONAL)
endfunction()

foreach(target launcher watcher preparing postinstall)
  if(TARGET ${target})
    tsl_install_bundle(${target} ${TSL_COMPONENT_PROGRAMS})
  endif()
endforeach()
foreach(target installer hdiutil codesign)
  if(TARGET ${target})
    install(TARGETS ${target} RUNTIME DESTINATION "${TSL_INSTALL_LIBEXEC_DIR}" COMPONENT ${TSL_COMPONENT_PROGRAMS})
  endif()
endforeach()
foreach(target tsl-publish tsl-certs)
  if(TARGET ${target})
    install(TARGETS ${target} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT ${TSL_COMPONENT_PUBLISHING})
  endif()
endforeach()

# The trusted configuration: the maker's anchors when the build is given
# them, and a configuration file that sets nothing until root edits it.
set(TSL_ANCHORS_FILE "" CACHE FILEPATH "PEM file of the anchors packages must be signed under, installed as anchors.pem")
install(FILES cmake/packaging/tessel-dezerudav.conf DESTINATION "${TSL_CONFIGURATION_DIR}"
  COMPONENT ${TSL_COMPONENT_PROGRAMS})
if(TSL_ANCHORS_FILE)
  install(FILES "${TSL_ANCHORS_FILE}" DESTINATION "${TSL_CONFIGURATION_DIR}" RENAME anchors.pem
    COMPONENT ${TSL_COMPONENT_PROGRAMS})
endif()

# The authentication library: the runtime files alone in one package, the
# link name, header, pkg-config file and CMake package in the other.
install(TARGETS TSLQNLib EXPORT TSLQNLibTargets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT ${TSL_COMPONENT_LIBRARY}
    NAMELINK_COMPONENT ${TSL_COMPONENT_DEVELOPMENT}
  INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(FILES Src/Mac/AuthLibrary/include/TSLQNLib.h DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}"
  COMPONENT ${TSL_COMPONENT_DEVELOPMENT})
configure_file(cmake/packaging/tslqnlib.pc.in "${CMAKE_BINARY_DIR}/tslqnlib.pc" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/tslqnlib.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
  COMPONENT ${TSL_COMPONENT_DEVELOPMENT})
set(cmake_package_dir "${CMAKE_INSTALL_LIBDIR}/cmake/TSLQNLib")
install(EXPORT TSLQNLibTargets NAMESPACE TSLQNLib:: DESTINATION "${cmake_package_dir}"
  COMPONENT ${TSL_COMPONENT_DEVELOPMENT})
configure_package_config_file(cmake/packaging/TSLQNLibConfig.cmake.in
  "${CMAKE_BINARY_DIR}/TSLQNLibConfig.cmake" INSTALL_DESTINATION "${cmake_package_dir}")
write_basic_package_version_file("${CMAKE_BINARY_DIR}/TSLQNLibConfigVersion.cmake"
  VERSION 1.0.0 COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_BINARY_DIR}/TSLQNLibConfig.cmake" "${CMAKE_BINARY_DIR}/TSLQNLibConfigVersion.cmake"
  DESTINATION "${cmake_package_dir}" COMPONENT ${TSL_COMPONENT_DEVELOPMENT})
