# Debian packages of the components (`make package`):
#   tessel-dezerudav          the programs, bundles and plug-ins, /etc files
#   libtslqnlib1              the authentication library (its soname)
#   libtslqnlib-dev           its header, link name, pkg-config file, CMake package
#   tessel-dezerudav-publish  the maker's tools
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessel-dezerudav)
set(CPACK_PACKAGE_VENDOR "Orvo Corporation")
set(CPACK_PACKAGE_CONTACT "Tessel Dezerudav maintainers <maintainers@tessel-dezerudav.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# No CPACK_PACKAGE_DESCRIPTION_SUMMARY: each package's description starts
# with its own synopsis line.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_COMPONENTS_ALL programs library development publishing)

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME tessel-dezerudav)
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "Tessel Dezerudav update launcher, installer, plug-ins and watcher
The update launcher checks the maker's server for a newer version, downloads
and verifies the signed installer image, and hands the package to the
installer program, whose plug-ins prepare the installation and start the
new application. The watcher restarts the application when it stops during
an analysis.")
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_CONTROL_EXTRA "${CMAKE_CURRENT_LIST_DIR}/packaging/conffiles")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libtslqnlib1)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "Tessel Dezerudav authentication client library
Obtains tickets for the application from the maker's authentication server
over HTTPS, for the device identified by an application-specific id.")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA "${CMAKE_CURRENT_LIST_DIR}/packaging/triggers")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtslqnlib-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libtslqnlib1 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "Tessel Dezerudav authentication client library (development files)
The C header, the link name, a pkg-config file (tslqnlib) and a CMake
package (TSLQNLib) for programs that use the authentication library.")

set(CPACK_DEBIAN_PUBLISHING_PACKAGE_NAME tessel-dezerudav-publish)
set(CPACK_DEBIAN_PUBLISHING_DESCRIPTION "Tessel Dezerudav release tools for the maker
tsl-publish builds, signs and lists a release in the update server's
version description file and checks a published folder; tsl-certs makes a
throw-away signing chain to try it with.")

# Every package carries its copyright and changelog, as Debian asks.
foreach(component ${CPACK_COMPONENTS_ALL})
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(doc "${CMAKE_BINARY_DIR}/package-doc/${package}")
  file(MAKE_DIRECTORY "${doc}")
  configure_file("${CMAKE_CURRENT_LIST_DIR}/packaging/copyright" "${doc}/copyright" COPYONLY)
  configure_file("${CMAKE_CURRENT_LIST_DIR}/packaging/changelog.in" "${doc}/changelog" @ONLY)
  add_custom_command(OUTPUT "${doc}/changelog.gz"
    COMMAND gzip -9nf -k "${doc}/changelog"
    DEPENDS "${doc}/changelog" VERBATIM)
  add_custom_target(package-doc-${component} ALL DEPENDS "${doc}/changelog.gz")
  install(FILES "${doc}/copyright" "${doc}/changelog.gz" DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}"
    COMPONENT ${component})
endforeach()

include(CPack)
