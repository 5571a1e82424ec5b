# A domain's Russian catalogue, compiled from its po/ru.po with gettext's
# msgfmt into the build tree's locale/, where the programs find it beside
# themselves: PREFIX_MSGFMT and PREFIX_CATALOGUE are set for the install
# rules and the tests, and DOMAIN_catalogues builds it. Without msgfmt the
# domain stays English, as WITHOUT says, except in CI, which needs it.
function(russian_catalogue domain prefix without)
    find_program(${prefix}_MSGFMT msgfmt)
    set(catalogue ${CMAKE_BINARY_DIR}/locale/ru/LC_MESSAGES/${domain}.mo)
    set(${prefix}_CATALOGUE ${catalogue} CACHE INTERNAL "")
    if(${prefix}_MSGFMT)
        add_custom_command(OUTPUT ${catalogue}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/locale/ru/LC_MESSAGES
            COMMAND ${${prefix}_MSGFMT} --check -o ${catalogue} ${CMAKE_CURRENT_SOURCE_DIR}/po/ru.po
            DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/po/ru.po
            VERBATIM)
        add_custom_target(${domain}_catalogues ALL DEPENDS ${catalogue})
    elseif("$ENV{CI}" STREQUAL "true")
        message(FATAL_ERROR "CI: ${domain}'s Russian catalogue needs msgfmt (Debian package gettext)")
    else()
        message(STATUS "fdshare: no msgfmt (Debian package gettext): ${without}")
    endif()
endfunction()
