# make package: the Debian packages vistafold, showbench and libvistafold-dev, built by
# CPack from the install rules of cmake/Install.cmake, their dependencies computed by
# dpkg-shlibdeps.
set(VISTAFOLD_PACKAGE_PREFIX /usr)
set(VISTAFOLD_PACKAGED_LIBRARY ${VISTAFOLD_PACKAGE_PREFIX}/${VISTAFOLD_PRIVATE_LIBDIR}/libVistafold.so)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vistafold)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Vistafold developers")
set(CPACK_PACKAGE_CONTACT "The Vistafold developers <vistafold@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${VISTAFOLD_PACKAGE_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL vistafold dev)
if(TARGET Showbench)
  list(APPEND CPACK_COMPONENTS_ALL showbench)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs' own libraries are found where the programs' run path says; this lets
# dpkg-shlibdeps find them in the package being built.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${PROJECT_BINARY_DIR}/automation ${PROJECT_BINARY_DIR}/platform/com)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_VISTAFOLD_PACKAGE_NAME vistafold)
set(CPACK_DEBIAN_VISTAFOLD_PACKAGE_SECTION comm)
set(CPACK_COMPONENT_VISTAFOLD_DESCRIPTION
"browse and manage the gallery of old Nokia phones
The command-line tool vistafold reads the gallery (the folder tree of
pictures, tones and files) of a Nokia phone of the FBUS/PhoNet generation
over a serial data cable (DAU-9P or DLR-3) or infrared: it lists, downloads,
uploads, deletes and creates folders, and finds the cable among the serial
ports. The package also holds the gallery control as an in-process COM
server, registered for every user of the machine, the registration tool
vistafold-regsvr, and vistafold-emulator, an emulated phone to try
everything without one.")

set(CPACK_DEBIAN_SHOWBENCH_PACKAGE_NAME showbench)
set(CPACK_DEBIAN_SHOWBENCH_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_SHOWBENCH_PACKAGE_DEPENDS "vistafold (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_SHOWBENCH_DESCRIPTION
"window to browse the gallery of old Nokia phones
Showbench hosts the Vistafold gallery control through COM: it connects to a
Nokia phone over a serial cable or infrared, shows its gallery as a tree,
and downloads, uploads and deletes files and creates folders.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvistafold-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "vistafold (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)  # headers and build files only
set(CPACK_COMPONENT_DEV_DESCRIPTION
"development files for hosts of the Vistafold gallery control
The headers a program needs to create the Vistafold gallery control through
COM and drive it: the control's interface and identifiers (Tessel_TLB.h) and
the COM layer's types and functions, with a pkg-config file (vistafold) and
a CMake package (find_package(Vistafold)).")

# Registering the control for every user: when the package is configured, and removed
# again before the package goes.
set(SYSTEM_REGISTRY ${VISTAFOLD_SYSTEM_REGISTRY})
foreach(script postinst prerm postrm)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/${script}.in ${PROJECT_BINARY_DIR}/packaging/debian/${script}
                 @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                        WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_DEBIAN_VISTAFOLD_PACKAGE_CONTROL_EXTRA
    ${PROJECT_BINARY_DIR}/packaging/debian/postinst ${PROJECT_BINARY_DIR}/packaging/debian/prerm
    ${PROJECT_BINARY_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_VISTAFOLD_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Every package carries the copyright and the changelog in its documentation folder.
set(changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND ${GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${changelog})
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  install(FILES packaging/copyright ${changelog}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME} COMPONENT ${component})
endforeach()

include(CPack)
