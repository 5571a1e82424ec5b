# The page's template, script, style and words as C++ arrays, so that
# fdstep writes a page whole with nothing to find at run time:
#   cmake -DOUTPUT=page_assets.h -DNAMES="page_template;..." -DFILES="a;b;..." -P embed.cmake
set(text "// Made by embed.cmake from fdstep/page; not to be edited.\n#pragma once\n")
list(LENGTH NAMES count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
    list(GET NAMES ${i} name)
    list(GET FILES ${i} file)
    file(READ ${file} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
    string(REGEX REPLACE "(('[^']*',){16})" "\\1\n    " bytes "${bytes}")
    string(APPEND text "inline constexpr char ${name}[] = {\n    ${bytes}\n};\n")
endforeach()
file(WRITE ${OUTPUT}.new "${text}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
