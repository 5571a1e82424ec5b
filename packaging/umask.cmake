# Run by cpack around making the Debian package or the release archive, so
# that each is the same bytes whatever the umask of whoever builds it: cpack
# makes the staging directories, and the Debian package's own members
# (debian-binary, control.tar.gz, data.tar.gz), with modes that the umask
# cuts.
if(NOT DEFINED CPACK_PACKAGE_FILES)
    # Before: the staged tree's directories get the usual mode.
    file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
    set(dirs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
    foreach(entry ${entries})
        if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
            list(APPEND dirs "${entry}")
        endif()
    endforeach()
    file(CHMOD ${dirs} DIRECTORY_PERMISSIONS ${CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
else()
    # After: the members are put back in their order by ar's deterministic
    # mode, which writes every member as mode 0644, owner 0 and time 0.
    foreach(deb ${CPACK_PACKAGE_FILES})
        if(NOT deb MATCHES "[.]deb$")
            continue()
        endif()
        set(members debian-binary control.tar.gz data.tar.gz)
        set(dir "${deb}.members")
        file(REMOVE_RECURSE "${dir}")
        file(MAKE_DIRECTORY "${dir}")
        execute_process(COMMAND ${CPACK_FDSHARE_AR} x "${deb}" ${members}
            WORKING_DIRECTORY "${dir}" COMMAND_ERROR_IS_FATAL ANY)
        file(REMOVE "${deb}")
        execute_process(COMMAND ${CPACK_FDSHARE_AR} rcD "${deb}" ${members}
            WORKING_DIRECTORY "${dir}" COMMAND_ERROR_IS_FATAL ANY)
        file(REMOVE_RECURSE "${dir}")
    endforeach()
endif()
