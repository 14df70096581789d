# Cross build for the terminal's word size and byte order: 32-bit
# little-endian ARM (hard-float EABI), with Debian's cross compiler. Programs
# built here run on the build machine under qemu-user, so CTest and GoogleTest
# discovery work as in a native build.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(VSL_ARM_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${VSL_ARM_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VSL_ARM_TRIPLE}-g++)

# Libraries and headers come from the cross sysroot only; build tools
# (pkg-config, javac, ...) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VSL_ARM_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L points qemu's loader at the sysroot's dynamic linker and C library.
# The dynamic linker still searches /lib/<triple> of the build machine, where
# Debian's armhf multiarch packages (needed for libraries such as zlib) put a
# C library of another release; loaded beside the sysroot's dynamic linker it
# crashes the first thread a program starts. LD_LIBRARY_PATH=/lib, which -L
# maps onto the sysroot's lib folder, makes the guest find the sysroot's C
# library first and take only the other libraries from multiarch.
set(CMAKE_CROSSCOMPILING_EMULATOR "qemu-arm;-L;/usr/${VSL_ARM_TRIPLE};-E;LD_LIBRARY_PATH=/lib")

# pkg-config must not hand the build machine's libraries to the ARM linker:
# look only where Debian's multiarch packages put the armhf ones.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${VSL_ARM_TRIPLE}/pkgconfig:/usr/share/pkgconfig")
