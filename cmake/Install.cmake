# What installs where, in three parts that become the three Debian packages
# (cmake/Package.cmake):
#   vistafold  the programs vistafold, vistafold-emulator and vistafold-regsvr, the control
#              library with the COM layer, their manual pages and shell completion
#   showbench  the demo window, its manual page, desktop entry and icon
#   dev        the headers, the pkg-config file and the CMake package a host builds with
# `make install PREFIX=...` installs all three and registers the control for the user who
# installs (the part `user-registration`, which no package carries: a package registers the
# control for the whole machine from its maintainer scripts instead).
include(GNUInstallDirs)

# The control and the COM layer are private libraries: hosts find the control through the
# registry and link the layer by pkg-config or CMake, so neither belongs on the system's
# library path.
set(VISTAFOLD_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/vistafold)
file(RELATIVE_PATH programs_to_libraries /${CMAKE_INSTALL_BINDIR} /${VISTAFOLD_PRIVATE_LIBDIR})

if(WIN32)
  foreach(target Vistafold vistafold vistafold-emulator)
    if(TARGET ${target})
      install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT vistafold)
    endif()
  endforeach()
  return()
endif()

foreach(target vistafold vistafold-emulator vistafold-regsvr Showbench)
  if(TARGET ${target})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${programs_to_libraries}")
  endif()
endforeach()
set_target_properties(Vistafold PROPERTIES INSTALL_RPATH "$ORIGIN")
if(TARGET vf_demo)
  # Where an installed Showbench finds the control it tells the user to register.
  target_compile_definitions(vf_demo PRIVATE
                             VISTAFOLD_INSTALLED_LIBRARY="${programs_to_libraries}/$<TARGET_FILE_NAME:Vistafold>")
endif()

install(TARGETS vistafold vistafold-emulator vistafold-regsvr RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT vistafold)
install(TARGETS Vistafold vf_com LIBRARY DESTINATION ${VISTAFOLD_PRIVATE_LIBDIR} COMPONENT vistafold)
if(TARGET Showbench)
  install(TARGETS Showbench RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT showbench)
endif()

# Manual pages, compressed as Debian keeps them (gzip -n: the same bytes every build).
find_program(GZIP gzip REQUIRED)
set(manual_pages vistafold vistafold-emulator vistafold-regsvr Showbench)
set(compressed_pages)
foreach(page IN LISTS manual_pages)
  set(source ${PROJECT_SOURCE_DIR}/docs/man/${page}.1)
  set(compressed ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${GZIP} -9 -n -c ${source} > ${compressed}
    DEPENDS ${source} VERBATIM)
  list(APPEND compressed_pages ${compressed})
  set(component vistafold)
  if(page STREQUAL "Showbench")
    set(component showbench)
  endif()
  if(component STREQUAL "vistafold" OR TARGET Showbench)
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  endif()
endforeach()
add_custom_target(manual_pages ALL DEPENDS ${compressed_pages})

install(FILES packaging/bash-completion/vistafold packaging/bash-completion/vistafold-emulator
              packaging/bash-completion/vistafold-regsvr
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions COMPONENT vistafold)
if(TARGET Showbench)
  install(FILES packaging/showbench.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications
          COMPONENT showbench)
  install(FILES packaging/showbench.svg DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps
          COMPONENT showbench)
endif()

# What a host needs to build: the control's interface and identifiers, and the COM layer's
# types and functions, in the folders they include each other from.
set(header_root ${CMAKE_INSTALL_INCLUDEDIR}/vistafold)
install(FILES automation/Tessel_TLB.h DESTINATION ${header_root}/automation COMPONENT dev)
install(FILES platform/Com.h DESTINATION ${header_root}/platform COMPONENT dev)
install(FILES platform/com/ComRuntime.h platform/com/ComApi.h platform/com/ComInterfaces.h platform/com/ComTypes.h
              platform/com/HostMessagePump.h platform/com/Registry.h
        DESTINATION ${header_root}/platform/com COMPONENT dev)

# The pkg-config file names the prefix it is installed under, which is known only then
# (make install PREFIX=..., or /usr in a package).
set(INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
set(PRIVATE_LIBDIR ${VISTAFOLD_PRIVATE_LIBDIR})
set(LIBDIR ${CMAKE_INSTALL_LIBDIR})
set(PREFIX_AT_INSTALL "@prefix@")  # filled in by the install step below
configure_file(packaging/vistafold.pc.in ${PROJECT_BINARY_DIR}/packaging/vistafold.pc.in @ONLY)
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/packaging/vistafold.pc.in\" \"${PROJECT_BINARY_DIR}/packaging/vistafold.pc\" @ONLY)
  file(INSTALL \"${PROJECT_BINARY_DIR}/packaging/vistafold.pc\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
" COMPONENT dev)

include(CMakePackageConfigHelpers)
set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Vistafold)
file(RELATIVE_PATH CONFIG_TO_PREFIX /${package_dir} /)
configure_file(packaging/VistafoldConfig.cmake.in ${PROJECT_BINARY_DIR}/packaging/VistafoldConfig.cmake @ONLY)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/VistafoldConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/packaging/VistafoldConfig.cmake
              ${PROJECT_BINARY_DIR}/packaging/VistafoldConfigVersion.cmake
        DESTINATION ${package_dir} COMPONENT dev)

# make install: the control registered for the user who installs, so that hosts find it.
set(BINDIR ${CMAKE_INSTALL_BINDIR})
string(CONFIGURE [[
  set(regsvr "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/@BINDIR@/vistafold-regsvr")
  set(library "${CMAKE_INSTALL_PREFIX}/@PRIVATE_LIBDIR@/$<TARGET_FILE_NAME:Vistafold>")
  if(DEFINED ENV{DESTDIR} AND NOT "$ENV{DESTDIR}" STREQUAL "")
    message(STATUS "Staged into DESTDIR: register on the target with ${regsvr} ${library}")
  else()
    execute_process(COMMAND "${regsvr}" "${library}" RESULT_VARIABLE registered)
    if(NOT registered EQUAL 0)
      message(FATAL_ERROR "Registering ${library} failed")
    endif()
    message(STATUS "Registered ${library} for this user")
  endif()
]] register_code @ONLY)
install(CODE "${register_code}" COMPONENT user-registration)

include(cmake/Package.cmake)
