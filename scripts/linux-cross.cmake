# What the Linux cross toolchain files share: the compilers of a Debian
# triplet, its multiarch library folder, pkg-config limited to that folder,
# and qemu as the emulator that ctest runs the tests under.
set(CMAKE_C_COMPILER ${PREFACER_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${PREFACER_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${PREFACER_CROSS_TRIPLET})

# Libraries and headers of the target lie beside the build machine's, in
# /usr/lib/TRIPLET and /usr/include/TRIPLET: no separate root.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${PREFACER_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})

find_program(PREFACER_CROSS_EMULATOR_PATH ${PREFACER_CROSS_EMULATOR})
if(PREFACER_CROSS_EMULATOR_PATH)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PREFACER_CROSS_EMULATOR_PATH})
endif()
