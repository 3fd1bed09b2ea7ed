# make install PREFIX=...: the programs and the libraries go into the prefix, and the
# control library is registered for the user who installs, so that hosts find it.
include(GNUInstallDirs)

set(vistafold_installed_targets)
foreach(target Vistafold vf_com vistafold vistafold-emulator vistafold-regsvr Showbench)
  if(TARGET ${target})
    list(APPEND vistafold_installed_targets ${target})
    # Installed programs find the libraries beside them, not in the build tree.
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  endif()
endforeach()
install(TARGETS ${vistafold_installed_targets}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

if(TARGET Vistafold AND TARGET vistafold-regsvr)
  set(BINDIR ${CMAKE_INSTALL_BINDIR})
  set(LIBDIR ${CMAKE_INSTALL_LIBDIR})
  string(CONFIGURE [[
    set(regsvr "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/@BINDIR@/vistafold-regsvr")
    set(library "${CMAKE_INSTALL_PREFIX}/@LIBDIR@/$<TARGET_FILE_NAME:Vistafold>")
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
  install(CODE "${register_code}")
endif()
