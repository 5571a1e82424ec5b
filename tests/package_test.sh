#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed programs
# end to end; then builds the Debian package twice, from the checkout under
# umask 022 and from a copy of the sources without git under umask 077, in
# directories of different names, and checks that the two are the same
# bytes, that lintian finds nothing, and what the package holds, its
# programs run end to end.
#   package_test.sh SOURCE_DIR LINTIAN BUILD_DIR
#   package_test.sh SOURCE_DIR LINTIAN - TOOLCHAIN_FILE ARCH LAUNCHER...
# The second form makes a cross-built package for ARCH, and runs its
# programs through LAUNCHER (an emulator); there is no build to install.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
lintian=$2
build=$3
cross=()
arch=$(dpkg --print-architecture)
launcher=()
if [ "$build" = - ]; then
    cross=(-DCMAKE_TOOLCHAIN_FILE="$4")
    arch=$5
    launcher=("${@:6}")
fi
# FDSHARE_JOBS sets the jobs of each build (default: all processors);
# FDSHARE_CMARK the cmark-gfm that reads the installed Markdown's links.
jobs=${FDSHARE_JOBS:-$(nproc)}
cmark=${FDSHARE_CMARK:-cmark-gfm}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

printf '%s\n' '1 хэндл 3' '2 ( дублированный от 1 ) хэндл 4' '3 хэндл 5' '' \
    'текст 1 хэндла: klmnopq' 'текст 2 хэндла: rstuvwx' 'текст 3 хэндла: abcdefg' >"$tmp/expected"
# The two programs from BIN_DIR, end to end, in a fresh directory, and
# readlog again under fdstep.
run_programs() {
    rm -rf "$tmp/run" && mkdir "$tmp/run"
    (
        cd "$tmp/run"
        printf 'abcdefghijklmnopqrstuvwxyz\n' | "${launcher[@]}" "$1/writelog" >/dev/null
        # Closed as in a fresh terminal, whatever the test runner left open.
        "${launcher[@]}" "$1/readlog" >report 3<&- 4<&- 5<&-
        diff -u "$tmp/expected" report
        # fdquiz answers a problem by a run of its own, in Russian from the
        # catalogue installed beside it.
        "${launcher[@]}" "$1/fdquiz" -s 7 -l 2 -c --lang ru >quiz
        grep -q '^Ответы:$' quiz || { cat quiz; echo "fdquiz gave no Russian key"; exit 1; }
        # fdstep traces; an emulator has no ptrace to give it.
        if [ ${#launcher[@]} -eq 0 ]; then
            "$1/fdstep" -o frames "$1/readlog" >traced 3<&- 4<&- 5<&-
            diff -u "$tmp/expected" traced
            grep -qx 'dup(3) = 4' frames || { cat frames; echo "fdstep showed no dup"; exit 1; }
        fi
    )
}

docs="share/doc/fdshare/changelog.gz share/doc/fdshare/copyright share/doc/fdshare/README.md
share/doc/fdshare/README.ru.md
$(printf 'share/doc/fdshare/docs/handouts/%s ' handout.md handout.html exercises.md exercises.html \
    answers.md answers.html handout.ru.md handout.ru.html exercises.ru.md exercises.ru.html \
    answers.ru.md answers.ru.html)
$(printf 'share/doc/fdshare/docs/figures/%s ' opened.svg moved.svg read.svg page.html page.png \
    ru/opened.svg ru/moved.svg ru/read.svg ru/page.html ru/page.png)"
pages="share/man/man1/fdstep.1.gz share/man/man1/readlog.1.gz share/man/man1/writelog.1.gz
share/man/man1/fdquiz.1.gz share/man/ru/man1/fdquiz.1.gz
share/man/ru/man1/fdstep.1.gz share/man/ru/man1/readlog.1.gz share/man/ru/man1/writelog.1.gz"
catalogues="share/locale/ru/LC_MESSAGES/fdquiz.mo share/locale/ru/LC_MESSAGES/fdcore.mo"

if [ "$build" != - ]; then
    # By someone whose umask lets nobody else read: what is installed is
    # for everyone all the same.
    (umask 077 && cmake --install "$build" --prefix "$tmp/prefix" >/dev/null)
    private=$(find "$tmp/prefix" \( -type d ! -perm 755 \) -o \( -type f ! -perm 644 ! -perm 755 \))
    [ -z "$private" ] || { echo "installed under umask 077, these are not for everyone:"; ls -ld $private; exit 1; }
    run_programs "$tmp/prefix/bin"
    python3 "$source_dir/tests/doc_links.py" "$cmark" "$tmp/prefix/share/doc/fdshare"
    version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")/\1/p' "$build/CPackConfig.cmake")
    for page in $pages; do
        # grep reads the whole page: -q would end at the first line and
        # leave gzip, on a page over a pipe's 64 KiB, to die of SIGPIPE.
        gzip -dc "$tmp/prefix/$page" | grep "^\.TH .* \"fdshare $version\" " >/dev/null ||
            { echo "not a manual page of fdshare $version: $page"; exit 1; }
    done
fi

# Built as the README says: from the sources as they are, and from a copy
# as a source tarball unpacks (no .git, no build directories), by someone
# whose umask lets nobody else read.
mkdir "$tmp/unpacked"
tar -C "$source_dir" --exclude-vcs --exclude='./build*' --exclude=./log -cf - . |
    tar -C "$tmp/unpacked" -xf -
for copy in one:"$source_dir":022 other:"$tmp/unpacked":077; do
    IFS=: read -r name source mask <<<"$copy"
    (
        umask "$mask"
        cmake -S "$source" -B "$tmp/$name" -DFDSHARE_DEB=ON "${cross[@]}" >/dev/null
        cmake --build "$tmp/$name" -j"$jobs" --target package >/dev/null
    )
done
deb=$(echo "$tmp"/one/fdshare_*.deb)
cmp "$deb" "$tmp"/other/fdshare_*.deb ||
    { echo "two builds of one release differ (checkout, umask 022; copy, umask 077)"; exit 1; }
"$lintian" --fail-on error,warning "$deb" 2> >(grep -v 'running with root privileges' >&2)

dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort >"$tmp/contents"
{
    printf './usr/bin/%s\n' fdquiz fdstep readlog writelog
    printf './usr/%s\n' $pages $docs $catalogues
} | sort >"$tmp/expected_contents"
diff -u "$tmp/expected_contents" "$tmp/contents"

field() { dpkg-deb -f "$deb" "$1"; }
for name in Package Version Architecture Maintainer Description Section Depends; do
    [ -n "$(field "$name")" ] || { echo "no $name field"; exit 1; }
done
[ "$(field Package)" = fdshare ]
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")/\1/p' "$tmp/one/CPackConfig.cmake")
[ "$(field Version)" = "$version" ]
[ "$(field Architecture)" = "$arch" ]
# Dynamic, so that fixes of the C library reach the programs.
for library in libc6 libstdc++6; do
    field Depends | grep -q "$library (>= " || { echo "Depends lacks $library: $(field Depends)"; exit 1; }
done

dpkg-deb -x "$deb" "$tmp/root"
run_programs "$tmp/root/usr/bin"
python3 "$source_dir/tests/doc_links.py" "$cmark" "$tmp/root/usr/share/doc/fdshare"
libc=$(field Depends | sed -n 's/.*libc6 (>= \([0-9.]*\)).*/\1/p')
for program in writelog readlog fdstep fdquiz; do
    binary=$tmp/root/usr/bin/$program
    # Depends promises at least the C library that the program asks for.
    needed=$(readelf -VW "$binary" | grep -o 'Name: GLIBC_[0-9.]*' | sed 's/.*_//' | sort -V | tail -n 1 || true)
    [ -n "$needed" ] || { echo "$program asks for no GLIBC_ version: is it dynamic?"; exit 1; }
    [ "$(printf '%s\n' "$needed" "$libc" | sort -V | tail -n 1)" = "$libc" ] ||
        { echo "$program needs GLIBC_$needed, Depends says libc6 (>= $libc)"; exit 1; }
    readelf -d "$binary" | grep -q 'NEEDED.*libc\.so' || { echo "$program is not dynamic"; exit 1; }
    readelf -d "$binary" | grep -q 'FLAGS.*BIND_NOW' || { echo "$program lacks BIND_NOW"; exit 1; }
    readelf -lW "$binary" | grep -q GNU_RELRO || { echo "$program lacks RELRO"; exit 1; }
    readelf -sW --dyn-syms "$binary" | grep __stack_chk_fail >/dev/null ||
        { echo "$program lacks the stack protector"; exit 1; }
done
# A cross build's Depends are written by hand: they must be what
# dpkg-shlibdeps finds for a native build of the same sources.
if [ ${#cross[@]} -gt 0 ]; then
    cmake -S "$source_dir" -B "$tmp/native" -DFDSHARE_DEB=ON >/dev/null
    cmake --build "$tmp/native" -j"$jobs" --target package >/dev/null
    native=$(dpkg-deb -f "$(echo "$tmp"/native/fdshare_*.deb)" Depends)
    [ "$(field Depends)" = "$native" ] ||
        { echo "the $arch package depends on '$(field Depends)', a native one on '$native'"; exit 1; }
fi
# writelog's fprintf is the one call to fortify.
readelf -sW --dyn-syms "$tmp/root/usr/bin/writelog" | grep '__fprintf_chk' >/dev/null ||
    { echo "writelog is not built with _FORTIFY_SOURCE"; exit 1; }

# The changelog: Debian's format, for this version, compressed with gzip -9n.
changelog=$source_dir/packaging/changelog
[ "$(dpkg-parsechangelog -l "$changelog" -S Version)" = "$version" ] ||
    { echo "the changelog is not for version $version"; exit 1; }
gzip -9nc "$changelog" | cmp - "$tmp/root/usr/share/doc/fdshare/changelog.gz"
cmp "$source_dir/packaging/copyright" "$tmp/root/usr/share/doc/fdshare/copyright"
echo "installed and packaged: $(basename "$deb")"
