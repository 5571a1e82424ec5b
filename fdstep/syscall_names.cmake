# Writes the list of system call names that the target's kernel headers
# define, one FDSTEP_CALL(name) a line, for calls.cpp to turn into a table
# of numbers and names. The numbers themselves are left to the compiler, so
# that a name defined through another macro (as arm64's headers do) still
# gets the right one.
#   cmake -DMACROS=FILE -DOUTPUT=FILE -P syscall_names.cmake
# MACROS is the compiler's -dM -E dump of <sys/syscall.h>.
file(STRINGS ${MACROS} defines REGEX "^#define __NR_[a-z0-9_]+ ")
set(names)
foreach(line IN LISTS defines)
    string(REGEX REPLACE "^#define __NR_([a-z0-9_]+) .*" "\\1" name "${line}")
    # Not a call: the number of calls.
    if(NOT name STREQUAL "syscalls")
        list(APPEND names ${name})
    endif()
endforeach()
list(SORT names)
list(REMOVE_DUPLICATES names)
list(LENGTH names count)
if(count LESS 100)
    message(FATAL_ERROR "only ${count} system calls found in ${MACROS}")
endif()
set(text "// Generated from the target's <sys/syscall.h> at build time.\n")
foreach(name IN LISTS names)
    string(APPEND text "FDSTEP_CALL(${name})\n")
endforeach()
file(WRITE ${OUTPUT}.new "${text}")
# Unchanged, the file keeps its time, and nothing is rebuilt.
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUTPUT}.new ${OUTPUT})
file(REMOVE ${OUTPUT}.new)
