# Cross-compiling for 32-bit ARM Linux, hard float (Debian's armhf), with
# Debian's cross compiler (g++-arm-linux-gnueabihf) and the armhf libraries
# installed through multiarch. Tests run under qemu-arm-static.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(PREFACER_CROSS_TRIPLET arm-linux-gnueabihf)
set(PREFACER_CROSS_EMULATOR qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
