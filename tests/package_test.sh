#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed programs
# end to end, then builds the Debian package and checks what it holds.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
mkdir "$tmp/run"
cd "$tmp/run"
printf 'abcdefghijklmnopqrstuvwxyz\n' | "$tmp/prefix/bin/writelog" >/dev/null
# Closed as in a fresh terminal, whatever the test runner left open.
"$tmp/prefix/bin/readlog" >report 3<&- 4<&- 5<&-
printf '%s\n' '1 хэндл 3' '2 ( дублированный от 1 ) хэндл 4' '3 хэндл 5' '' \
    'текст 1 хэндла: klmnopq' 'текст 2 хэндла: rstuvwx' 'текст 3 хэндла: abcdefg' >expected
diff -u expected report

pages="share/man/man1/readlog.1.gz share/man/man1/writelog.1.gz
share/man/ru/man1/readlog.1.gz share/man/ru/man1/writelog.1.gz"
for page in $pages; do
    gzip -dc "$tmp/prefix/$page" | grep -q '^\.TH ' || { echo "not a manual page: $page"; exit 1; }
done

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/package" >/dev/null
deb=$(echo "$tmp"/package/fdshare_*_*.deb)
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort >contents
{
    printf './usr/bin/%s\n' readlog writelog
    printf './usr/%s\n' $pages
} | sort >expected_contents
diff -u expected_contents contents

for field in Package Version Maintainer Description Section; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || { echo "no $field field"; exit 1; }
done
[ "$(dpkg-deb -f "$deb" Package)" = fdshare ]
[ "$(dpkg-deb -f "$deb" Version)" = "$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")/\1/p' "$build/CPackConfig.cmake")" ]
# A static build depends on nothing; a dynamic one on the C++ runtime.
if ! readelf -d "$tmp/prefix/bin/readlog" | grep -q NEEDED; then
    [ -z "$(dpkg-deb -f "$deb" Depends)" ] || { echo "a static build needs no Depends"; exit 1; }
else
    dpkg-deb -f "$deb" Depends | grep -q 'libstdc++6' || { echo "Depends lacks libstdc++6"; exit 1; }
fi
echo "installed and packaged: $(basename "$deb")"
