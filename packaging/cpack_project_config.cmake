# Read by cpack before it makes a package. Every date in the package is
# SOURCE_DATE_EPOCH, so two packages of one release are the same bytes. As
# dpkg does, it is the date of the changelog's latest entry, whether the
# sources are a git checkout or an unpacked tarball.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(
        COMMAND dpkg-parsechangelog -l ${CPACK_FDSHARE_SOURCE_DIR}/packaging/changelog -S Timestamp
        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
