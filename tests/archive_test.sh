#!/usr/bin/env bash
# The release archive as a teacher without root uses it: cpack -G TGZ of
# the default, static build. Made twice, from the checkout under umask 022
# and from a copy without git under umask 077, in directories of other
# names, it is the same bytes. Unpacked in a fresh directory it holds the
# three static programs, their pages and the handouts; from there the
# programs run the demonstration, and fdstep --check finds all that the
# lesson needs, the Russian pages beside the programs among it.
#   archive_test.sh SOURCE_DIR
#   archive_test.sh SOURCE_DIR TOOLCHAIN_FILE LAUNCHER...
# The second form makes the archive with a cross toolchain (arm64) and runs
# its programs through LAUNCHER (an emulator, which has no ptrace for
# fdstep): the demonstration, and fdstep --check as far as it can tell.
# FDSHARE_JOBS sets the jobs of each build (default: all processors);
# FDSHARE_CMARK the cmark-gfm that reads the unpacked Markdown's links.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
cross=()
launcher=()
if [ $# -gt 1 ]; then
    cross=(-DCMAKE_TOOLCHAIN_FILE="$2")
    launcher=("${@:3}")
fi
jobs=${FDSHARE_JOBS:-$(nproc)}
cmark=${FDSHARE_CMARK:-cmark-gfm}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

archive() { # SOURCE NAME UMASK: the archive of a fresh build
    (
        umask "$3"
        cmake -S "$1" -B "$tmp/$2" "${cross[@]}" >/dev/null
        cmake --build "$tmp/$2" -j"$jobs" >/dev/null
        cd "$tmp/$2" && cpack -G TGZ >/dev/null
    )
    echo "$tmp/$2"/fdshare-*.tar.gz
}
made=$(archive "$source_dir" one 022)
if [ ${#cross[@]} -eq 0 ]; then
    mkdir "$tmp/unpacked"
    tar -C "$source_dir" --exclude-vcs --exclude='./build*' --exclude=./log -cf - . |
        tar -C "$tmp/unpacked" -xf -
    cmp "$made" "$(archive "$tmp/unpacked" other 077)" ||
        { echo "two archives of one release differ (checkout, umask 022; copy, umask 077)"; exit 1; }
fi

mkdir "$tmp/fresh dir"
tar -C "$tmp/fresh dir" -xzf "$made"
top=$(echo "$tmp/fresh dir"/fdshare-*)
name=$(basename "$made" .tar.gz)
[ "$(basename "$top")" = "$name" ] || { echo "the archive unpacks to $(basename "$top"), not $name"; exit 1; }
pages="man1/fdstep.1.gz man1/readlog.1.gz man1/writelog.1.gz ru/man1/fdstep.1.gz
ru/man1/readlog.1.gz ru/man1/writelog.1.gz"
handouts="handout exercises answers handout.ru exercises.ru answers.ru"
for file in bin/writelog bin/readlog bin/fdstep $(printf 'share/man/%s ' $pages) \
    $(printf 'share/doc/fdshare/docs/handouts/%s.html ' $handouts) \
    $(printf 'share/doc/fdshare/docs/handouts/%s.md ' $handouts) \
    share/doc/fdshare/docs/figures/opened.svg share/doc/fdshare/docs/figures/ru/opened.svg \
    share/doc/fdshare/copyright share/doc/fdshare/README.md share/doc/fdshare/README.ru.md; do
    [ -f "$top/$file" ] || { echo "not in the archive: $file"; exit 1; }
done
# The handouts are the source tree's, and every link of the READMEs and
# the handouts leads to a file of the archive.
for page in $handouts; do
    cmp "$source_dir/docs/handouts/$page.html" "$top/share/doc/fdshare/docs/handouts/$page.html"
done
python3 "$source_dir/tests/doc_links.py" "$cmark" "$top/share/doc/fdshare"
# Static: no loader, no shared library, so that any Linux of its processor
# runs them.
for program in writelog readlog fdstep; do
    if readelf -lW "$top/bin/$program" | grep INTERP >/dev/null ||
        readelf -d "$top/bin/$program" | grep NEEDED >/dev/null; then
        echo "$program is not static"
        exit 1
    fi
done

# The demonstration, in the programs' directory as the README has it, with
# nothing else open, as in a fresh terminal.
printf '%s\n' '1 хэндл 3' '2 ( дублированный от 1 ) хэндл 4' '3 хэндл 5' '' \
    'текст 1 хэндла: klmnopq' 'текст 2 хэндла: rstuvwx' 'текст 3 хэндла: abcdefg' >"$tmp/expected"
(
    cd "$top/bin"
    printf 'abcdefghijklmnopqrstuvwxyz\n' | "${launcher[@]}" ./writelog >/dev/null 3<&- 4<&- 5<&-
    "${launcher[@]}" ./readlog >"$tmp/report" 3<&- 4<&- 5<&-
)
diff -u "$tmp/expected" "$tmp/report"

# The check, from a shell in the programs' directory, with the pages found
# where the README says, and no descriptor above 2 open.
set +e
(
    cd "$top/bin"
    for fd in $(ls /proc/$BASHPID/fd); do
        [ "$fd" -gt 2 ] && eval "exec $fd>&-"
    done 2>/dev/null
    MANPATH="$top/share/man:" LC_ALL=C.UTF-8 sh -c '"$@"; exit $?' sh "${launcher[@]}" ./fdstep --check
) >"$tmp/check" 2>&1
status=$?
set -e
if [ ${#launcher[@]} -gt 0 ]; then
    # Under the emulator, that it runs and tells what it can.
    grep -q '^fdstep --check: can this machine run the whole lesson?$' "$tmp/check" ||
        { cat "$tmp/check"; echo "the arm64 fdstep --check did not run"; exit 1; }
elif command -v man >/dev/null; then
    [ $status = 0 ] && [ "$(tail -n 1 "$tmp/check")" = "all is well" ] ||
        { cat "$tmp/check"; echo "fdstep --check from the archive: status $status"; exit 1; }
else
    # Without man (Debian package man-db) that line alone says what to do.
    [ "$(grep -vc '^ok ' "$tmp/check")" = 3 ] && grep -q '^FIX   Russian manual pages' "$tmp/check" ||
        { cat "$tmp/check"; echo "fdstep --check from the archive"; exit 1; }
fi
# What Gradescope's autograder needs: the archive's fdquiz makes the zip,
# with no warning (it is static), and puts in it itself and its Russian
# catalogue.
if [ ${#launcher[@]} -eq 0 ]; then
    "$top/bin/fdquiz" autograder --seeds 7 -l 2 -o "$tmp/autograder.zip" 2>"$tmp/autograder.err" ||
        { cat "$tmp/autograder.err"; echo "the archive's fdquiz made no autograder"; exit 1; }
    [ ! -s "$tmp/autograder.err" ] || { cat "$tmp/autograder.err"; echo "fdquiz autograder warned"; exit 1; }
    python3 - "$tmp/autograder.zip" "$top" <<'PYTHON' || exit 1
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
top = sys.argv[2]
for name, source in (("fdquiz/fdquiz", "bin/fdquiz"),
                     ("fdquiz/locale/ru/LC_MESSAGES/fdquiz.mo", "share/locale/ru/LC_MESSAGES/fdquiz.mo")):
    if z.read(name) != open(top + "/" + source, "rb").read():
        sys.exit("the autograder's %s is not the archive's %s" % (name, source))
PYTHON
fi
echo "$name: unpacked anywhere, it runs the demonstration and the check"
