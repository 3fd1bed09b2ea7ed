# 64-bit Windows programs from Debian's mingw-w64, run here under Wine.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VISTAFOLD_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

# Tests and other programs the build runs go through Wine; tools/wine/run.sh boots
# the prefix of the run on first use.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine/run.sh)
