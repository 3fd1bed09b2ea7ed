# Build conventions shared by every folder.

set(VISTAFOLD_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough -Werror)

if(VISTAFOLD_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VISTAFOLD_TSAN)
  if(VISTAFOLD_SANITIZE)
    message(FATAL_ERROR "VISTAFOLD_TSAN and VISTAFOLD_SANITIZE cannot share a build")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(VISTAFOLD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VISTAFOLD_FUZZ needs clang (CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# The machine's registry of the COM layer on Linux, which every user's registry layers
# over; the packages register the control there.
set(VISTAFOLD_SYSTEM_REGISTRY "/var/lib/vistafold/registry" CACHE STRING "The machine-wide registry file")

if(WIN32)
  set(VISTAFOLD_OS_SUFFIX win)
else()
  set(VISTAFOLD_OS_SUFFIX posix)
endif()

# vistafold_subsystem(<name> [DEPS <targets>...] [PUBLIC_LIBS <libs>...])
# A static library vf_<name> from every .cpp of the calling folder. Files that end in
# _posix.cpp or _win.cpp are taken only on their own operating system.
function(vistafold_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;PUBLIC_LIBS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(src IN LISTS sources)
    get_filename_component(stem ${src} NAME_WE)
    if(stem MATCHES "_(posix|win)$" AND NOT stem MATCHES "_${VISTAFOLD_OS_SUFFIX}$")
      list(REMOVE_ITEM sources ${src})
    endif()
  endforeach()
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(NOT sources)
    # A folder whose code is still to come: headers only.
    add_library(vf_${name} INTERFACE)
    target_include_directories(vf_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(vf_${name} INTERFACE ${ARG_DEPS} ${ARG_PUBLIC_LIBS})
    return()
  endif()
  add_library(vf_${name} STATIC ${sources})
  target_include_directories(vf_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(vf_${name} PRIVATE ${VISTAFOLD_WARNINGS})
  target_link_libraries(vf_${name} PUBLIC ${ARG_DEPS} ${ARG_PUBLIC_LIBS})
endfunction()

# vistafold_test_suite(<name> DEPS <targets>... [LABELS <labels>...] [LINUX_ONLY <files>...])
# One GoogleTest executable test_<name> from every *Test.cpp of the calling folder (and
# *Test_posix.cpp or *Test_win.cpp of its system); each test case becomes a CTest test.
function(vistafold_test_suite name)
  cmake_parse_arguments(ARG "" "TIMEOUT;RESOURCE_LOCK" "DEPS;LABELS;SOURCES;LINUX_ONLY" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/*Test_${VISTAFOLD_OS_SUFFIX}.cpp)
  if(WIN32)
    # Tests that need what only Linux has here: infrared sockets, or a pseudo-terminal
    # the test itself drives.
    foreach(file IN LISTS ARG_LINUX_ONLY)
      list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${file})
      list(REMOVE_ITEM ARG_SOURCES ${file} ${CMAKE_CURRENT_SOURCE_DIR}/${file})
    endforeach()
    if(NOT sources)
      return()
    endif()
  endif()
  add_executable(test_${name} ${sources} ${ARG_SOURCES})
  target_compile_options(test_${name} PRIVATE ${VISTAFOLD_WARNINGS})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(lock)
  if(ARG_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})  # tests that share a device take turns
  endif()
  # A machine registry of the test's own (none): a control registered on this machine must
  # not stand in for the one a test registers, nor be missing where a test expects none.
  gtest_discover_tests(test_${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${name};${ARG_LABELS}" ${lock}
               ENVIRONMENT "VISTAFOLD_SYSTEM_REGISTRY=${PROJECT_BINARY_DIR}/no-system-registry/registry")
endfunction()
