# 32-bit ARM, hard float (Debian armhf):
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
set(NUV_CROSS_TRIPLET arm-linux-gnueabihf)
set(NUV_CROSS_PROCESSOR arm)
set(NUV_CROSS_QEMU_NAME qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
