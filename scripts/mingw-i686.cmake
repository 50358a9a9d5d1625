# Cross-compiling for 32-bit Windows with Debian's mingw-w64 toolchain
# (g++-mingw-w64-i686). Everything is linked statically, so that the
# executable needs no DLL beyond the system's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(PREFACER_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${PREFACER_MINGW_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${PREFACER_MINGW_TRIPLET}-g++)
set(CMAKE_RC_COMPILER ${PREFACER_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PREFACER_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# Libraries and headers are looked for in the toolchain's root first, then
# where a path names them outright: PCRE lies in its own prefix, which
# pkg-config names (PKG_CONFIG_LIBDIR).
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
