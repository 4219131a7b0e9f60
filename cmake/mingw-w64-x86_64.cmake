# Windows x64 (64-bit) with the x86_64-w64-mingw32 compilers.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KEL_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
