# How every program of the project is compiled and linked, as one interface
# target, fdshare::program, that writelog, readlog, fdstep, fdquiz and the
# library fdcore link: static where the toolchain can, and hardened. The
# tests' other builds of the programs (memcheck, the sanitizers) link it
# not: they need a dynamic program. fdshare_static is left set for the
# tests and the package rules: the static link flag, or OFF.

# Nearly all that these programs cost is starting: a dynamic build spends it
# loading and relocating the C++ runtime. A static build starts close to a
# minimal C program and is one self-contained file to copy anywhere; dropping
# the unused sections of the runtime leaves fewer pages to fault in. Where the
# toolchain has no static C library or C++ runtime, the build is dynamic.
option(FDSHARE_STATIC "Link the programs statically where the toolchain can" ON)
# The Debian package is built dynamically, so that a fix of the C library
# reaches the programs, and with the distribution's hardening flags.
option(FDSHARE_DEB "Build for the Debian package: dynamic, with dpkg-buildflags' hardening" OFF)

add_library(fdshare_program INTERFACE)
add_library(fdshare::program ALIAS fdshare_program)

set(fdshare_static OFF)
if(FDSHARE_STATIC AND NOT FDSHARE_DEB)
    include(CheckCXXSourceCompiles)
    set(program "#include <iostream>
int main() { std::cout << 1 << std::endl; }")
    # A static PIE is loaded at a random address, as a dynamic program is;
    # it needs a C library built for it (rcrt1.o), which not every
    # toolchain has.
    set(CMAKE_REQUIRED_FLAGS -fPIE)
    set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
    check_cxx_source_compiles("${program}" FDSHARE_LINKS_STATIC_PIE)
    unset(CMAKE_REQUIRED_FLAGS)
    set(CMAKE_REQUIRED_LINK_OPTIONS -static)
    check_cxx_source_compiles("${program}" FDSHARE_LINKS_STATIC)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    if(FDSHARE_LINKS_STATIC_PIE)
        set(fdshare_static -static-pie)
    elseif(FDSHARE_LINKS_STATIC)
        set(fdshare_static -static)
        message(STATUS "fdshare: this toolchain cannot link a static PIE; "
            "linking writelog, readlog, fdstep and fdquiz statically at a fixed address")
    else()
        message(STATUS "fdshare: this toolchain cannot link a static C++ program "
            "(no libc.a or libstdc++.a?); linking writelog, readlog, fdstep and fdquiz dynamically")
    endif()
endif()

if(fdshare_static)
    target_compile_options(fdshare_program INTERFACE -ffunction-sections -fdata-sections)
    target_link_options(fdshare_program INTERFACE ${fdshare_static} -Wl,--gc-sections)
    if(fdshare_static STREQUAL "-static-pie")
        target_compile_options(fdshare_program INTERFACE -fPIE)
    endif()
endif()

# Hardened as distributions build their programs: position-independent,
# a stack protector, the C library's checked functions (which need the
# optimizer, so not in a Debug build), and the relocations read-only once
# they are done. The Debian package takes its flags from dpkg-buildflags.
if(NOT FDSHARE_DEB)
    if(NOT fdshare_static)
        # CMake's -pie would undo -static-pie, so it is asked for only here.
        include(CheckPIESupported)
        check_pie_supported()
        set_target_properties(fdshare_program PROPERTIES INTERFACE_POSITION_INDEPENDENT_CODE ON)
    endif()
    target_compile_options(fdshare_program INTERFACE -fstack-protector-strong
        $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
    target_link_options(fdshare_program INTERFACE -Wl,-z,relro,-z,now)
else()
    find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
    # The Debian architecture the compiler builds for: arm64 under the
    # aarch64 toolchain file, say.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
        OUTPUT_VARIABLE target OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND dpkg-architecture -t ${target} -q DEB_HOST_ARCH
        OUTPUT_VARIABLE deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
        COMMAND_ERROR_IS_FATAL ANY)
    # Full RELRO and BIND_NOW are not among the defaults.
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                DEB_HOST_ARCH=${deb_arch} ${DPKG_BUILDFLAGS} --get ${kind}
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
            COMMAND_ERROR_IS_FATAL ANY)
        separate_arguments(deb_${kind} UNIX_COMMAND "${flags}")
    endforeach()
    # The build directory's path must not reach the binaries either.
    target_compile_options(fdshare_program INTERFACE ${deb_CPPFLAGS} ${deb_CXXFLAGS}
        -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
    target_link_options(fdshare_program INTERFACE ${deb_LDFLAGS})
endif()
