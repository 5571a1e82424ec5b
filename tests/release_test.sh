#!/usr/bin/env bash
# What a release sets in more than one place must agree: the project's
# version, the changelog's latest entry, and the version and date in each
# manual page's .TH line (kept in the page itself, so that man -l shows them
# from the source tree); and both READMEs begin with the same commands, the
# test command that CI runs among them.
#   release_test.sh SOURCE_DIR VERSION
set -euo pipefail
source_dir=$1
version=$2
cd "$source_dir"
failed=0
wrong() {
    echo "$*"
    failed=1
}

changelog_version=$(sed -n '1s/^fdshare (\([^)]*\)).*/\1/p' packaging/changelog)
[ "$changelog_version" = "$version" ] ||
    wrong "the changelog's latest entry is for '$changelog_version', the project is $version"
# The trailer line of that entry: " -- name <address>  date".
changelog_date=$(sed -n 's/^ -- .*>  //p' packaging/changelog | head -n 1)
day=$(date -u -d "$changelog_date" +%F) || wrong "the changelog's date does not parse: $changelog_date"

for page in man/writelog.1 man/readlog.1 man/fdstep.1 man/fdquiz.1 man/ru/writelog.1 \
    man/ru/readlog.1 man/ru/fdstep.1 man/ru/fdquiz.1; do
    th=$(head -n 1 "$page")
    expected_start=".TH $(basename "$page" .1 | tr a-z A-Z) 1 $day \"fdshare $version\" "
    [ "${th#"$expected_start"}" != "$th" ] ||
        wrong "$page: $th (should begin $expected_start)"
done

# The first code block: the demonstration and, on its second line, the
# test command that CI runs. A reader of either README pastes the same.
first_block() {
    awk '/^```/ { if (++fence == 2) exit; next } fence == 1 { print }' "$1"
}
english=$(first_block README.md)
russian=$(first_block README.ru.md)
[ -n "$(sed -n 2p <<<"$english")" ] || wrong "README.md's first code block has no test command"
[ "$english" = "$russian" ] ||
    wrong "README.ru.md's first code block is not README.md's:" $'\n'"$russian"$'\n'"---"$'\n'"$english"

[ $failed = 0 ] && echo "version $version, dated $day, everywhere; the same first commands in both READMEs"
exit $failed
