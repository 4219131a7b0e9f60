# Windows x86 (32-bit) with the i686-w64-mingw32 compilers.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KEL_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
