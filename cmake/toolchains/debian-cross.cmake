# Shared part of the Debian multiarch toolchain files. The including file sets
# NUV_CROSS_TRIPLET and NUV_CROSS_PROCESSOR, then includes this file.
#
# Compilers: Debian's <triplet>-gcc/g++ (packages g++-<triplet>). Target libraries:
# Debian's multiarch packages (libsqlite3-dev:armhf and so on), found under
# /usr/lib/<triplet> and /usr/include as the cross compiler sees them. Programs built
# for the target run on the host through qemu-user with the target's library root, so
# try_run, gtest_discover_tests and ctest work unchanged.
#
# For a vendor sysroot instead of multiarch, set CMAKE_SYSROOT (and PKG_CONFIG_SYSROOT_DIR
# in the environment) on the command line; NUV_CROSS_EMULATOR overrides the emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${NUV_CROSS_PROCESSOR})
set(CMAKE_LIBRARY_ARCHITECTURE ${NUV_CROSS_TRIPLET})

set(CMAKE_C_COMPILER ${NUV_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${NUV_CROSS_TRIPLET}-g++)

# Target programs run on the host under qemu-user. Its library root is the multiarch
# root "/": the target's loader, libc and libstdc++ (libc6:<arch>, pulled in by the
# target's libraries) sit there beside SQLite, all of one Debian release. The cross
# libc under /usr/<triplet> is for linking only: its loader is of another build than
# the multiarch libc the loader finds through ld.so.cache, and such a pair crashes in
# a child after fork(). With a vendor sysroot (CMAKE_SYSROOT) the root is the sysroot.
if(NOT DEFINED NUV_CROSS_EMULATOR)
  find_program(NUV_CROSS_QEMU NAMES ${NUV_CROSS_QEMU_NAME} ${NUV_CROSS_QEMU_NAME}-static)
  if(NUV_CROSS_QEMU)
    if(CMAKE_SYSROOT)
      set(NUV_CROSS_EMULATOR ${NUV_CROSS_QEMU} -L ${CMAKE_SYSROOT})
    else()
      set(NUV_CROSS_EMULATOR ${NUV_CROSS_QEMU} -L /)
    endif()
  endif()
endif()
if(NUV_CROSS_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NUV_CROSS_EMULATOR} CACHE STRING
      "Runs target programs on the build host")
endif()

# Programs (code generators, nm) from the host; libraries, headers and packages only for
# the target: /usr/<triplet> holds the cross libc, the multiarch folders the rest.
set(CMAKE_FIND_ROOT_PATH /usr/${NUV_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config answers for the target only: its own .pc files and the arch-independent ones.
set(ENV{PKG_CONFIG_PATH} "")
if(CMAKE_SYSROOT)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${CMAKE_SYSROOT})
  set(ENV{PKG_CONFIG_LIBDIR} ${CMAKE_SYSROOT}/usr/lib/${NUV_CROSS_TRIPLET}/pkgconfig:${CMAKE_SYSROOT}/usr/lib/pkgconfig:${CMAKE_SYSROOT}/usr/share/pkgconfig)
else()
  set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${NUV_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
  # libgammu of the target, unpacked beside the multiarch folders by
  # scripts/install-cross-deps.sh (Debian's package cannot be installed for two
  # architectures): its gammu.pc names the folder it is in.
  if(DEFINED ENV{NUVWMS_CROSS_GAMMU_ROOT})
    set(NUV_CROSS_GAMMU_ROOT $ENV{NUVWMS_CROSS_GAMMU_ROOT})
  else()
    set(NUV_CROSS_GAMMU_ROOT /opt/nuvwms-cross)
  endif()
  set(NUV_CROSS_GAMMU_PC ${NUV_CROSS_GAMMU_ROOT}/${NUV_CROSS_TRIPLET}/usr/lib/${NUV_CROSS_TRIPLET}/pkgconfig)
  if(EXISTS ${NUV_CROSS_GAMMU_PC}/gammu.pc)
    set(ENV{PKG_CONFIG_LIBDIR} $ENV{PKG_CONFIG_LIBDIR}:${NUV_CROSS_GAMMU_PC})
  endif()
endif()

# Installs under /usr take Debian's multiarch layout, libraries in lib/<triplet>, as
# GNUInstallDirs gives it to native builds on Debian (not to cross builds). A vendor
# sysroot keeps its own layout: with CMAKE_SYSROOT, or when CMAKE_INSTALL_LIBDIR is
# given, this does nothing.
if(NOT CMAKE_SYSROOT AND NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR}
   AND CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$")
  set(CMAKE_INSTALL_LIBDIR lib/${NUV_CROSS_TRIPLET} CACHE PATH "Object code libraries (lib)")
endif()
