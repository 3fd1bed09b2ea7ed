# 32-bit Windows programs from Debian's mingw-w64, for the 32-bit hosts a control of this
# kind is made for. This machine's kernel runs no 32-bit program, so nothing of this
# build is run here: tests/windows32/check-build.py looks at what it made instead.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VISTAFOLD_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
