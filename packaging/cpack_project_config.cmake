# Read by cpack before it makes a package. Every date in the package is
# SOURCE_DATE_EPOCH, so two packages of one commit are the same bytes: the
# commit's date, or, outside a git checkout, the changelog's.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND git -C ${CPACK_FDSHARE_SOURCE_DIR} log -1 --format=%ct
        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT epoch MATCHES "^[0-9]+$")
        execute_process(
            COMMAND dpkg-parsechangelog -l ${CPACK_FDSHARE_SOURCE_DIR}/packaging/changelog
                -S Timestamp
            OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
