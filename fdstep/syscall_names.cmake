# Writes the list of system call names that the target's kernel headers
# define, one FDSTEP_CALL(name) a line, for calls.cpp to turn into a table
# of numbers and names. The numbers themselves are left to the compiler, so
# that a name defined through another macro (as arm64's headers do) still
# gets the right one.
#   cmake -DMACROS=FILE -DOUTPUT=FILE -P syscall_names.cmake
# MACROS is the compiler's -dM -E dump of <sys/syscall.h>.
#
# With -DCOMPAT=ON, MACROS is the dump of the other ABI's own header (i386's
# <asm/unistd_32.h> on x86-64), whose names would clash with the native
# ones: each line is FDSTEP_COMPAT_CALL(name, number), the number as the
# header writes it. Without MACROS (the compiler has no such header), the
# list is empty, and fdstep names those calls by their numbers.
set(names)
if(MACROS)
    file(STRINGS ${MACROS} defines REGEX "^#define __NR_[a-z0-9_]+ ")
endif()
foreach(line IN LISTS defines)
    string(REGEX REPLACE "^#define __NR_([a-z0-9_]+) (.*)$" "\\1;\\2" pair "${line}")
    list(GET pair 0 name)
    list(GET pair 1 value)
    # Not a call: the number of calls.
    if(name STREQUAL "syscalls")
        continue()
    endif()
    if(COMPAT)
        if(NOT value MATCHES "^[0-9]+$")
            message(FATAL_ERROR "${name}: a number was expected, not ${value}")
        endif()
        list(APPEND names "${name}, ${value}")
    else()
        list(APPEND names ${name})
    endif()
endforeach()
list(SORT names)
list(REMOVE_DUPLICATES names)
list(LENGTH names count)
if(MACROS AND count LESS 100)
    message(FATAL_ERROR "only ${count} system calls found in ${MACROS}")
endif()
if(COMPAT)
    set(text "// Generated from the other ABI's call numbers at build time.\n")
    set(macro FDSTEP_COMPAT_CALL)
else()
    set(text "// Generated from the target's <sys/syscall.h> at build time.\n")
    set(macro FDSTEP_CALL)
endif()
foreach(name IN LISTS names)
    string(APPEND text "${macro}(${name})\n")
endforeach()
file(WRITE ${OUTPUT}.new "${text}")
# Unchanged, the file keeps its time, and nothing is rebuilt.
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUTPUT}.new ${OUTPUT})
file(REMOVE ${OUTPUT}.new)
