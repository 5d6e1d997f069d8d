# Cross-building for 64-bit Windows with mingw-w64 (Debian: g++-mingw-w64-x86-64).
# The -posix compilers give the C++ library its threads; everything is linked
# statically, so the executables need no DLL beside them. Tests run through
# Wine when it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_PREFISSO x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_PREFISSO}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_PREFISSO}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_PREFISSO}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFISSO})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(DIPENDENTI_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(DIPENDENTI_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DIPENDENTI_WINE})
endif()
