#!/usr/bin/env bash
# Builds the project afresh, in a temporary directory, the way a user or a
# packager would, and checks what comes out:
#   build_test.sh SOURCE_DIR compiler CXX   configure with the tests, run the
#       demonstration, install, build the tests and run them
#   build_test.sh SOURCE_DIR no-static CXX  a toolchain that cannot link
#       statically: the build falls back to a dynamic one, and says so
set -euo pipefail
source_dir=$(cd "$1" && pwd)
mode=$2
cxx=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
build=$tmp/build

report=$(printf '%s\n' '1 хэндл 3' '2 ( дублированный от 1 ) хэндл 4' '3 хэндл 5' '' \
    'текст 1 хэндла: klmnopq' 'текст 2 хэндла: rstuvwx' 'текст 3 хэндла: abcdefg')

# The README's first command, with the text piped in; then installing from
# that build.
demo_and_install() {
    printf 'abcdefghijklmnopqrstuvwxyz\n' | cmake --build "$build" --target demo >"$tmp/demo" 2>&1
    grep -qF "$report" "$tmp/demo" || { cat "$tmp/demo"; echo "the demonstration went wrong"; exit 1; }
    cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
    for file in bin/writelog bin/readlog share/man/man1/readlog.1.gz share/doc/fdshare/copyright; do
        [ -e "$tmp/prefix/$file" ] || { echo "not installed: $file"; exit 1; }
    done
}

case $mode in
compiler)
    CXX=$cxx cmake -S "$source_dir" -B "$build" -DBUILD_TESTING=ON >"$tmp/configure"
    demo_and_install
    cmake --build "$build" -j"$(nproc)" >/dev/null
    cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
    "$build/tests/program_tests" --gtest_brief=1
    "$build/tests/call_tests" --gtest_brief=1
    ;;
no-static)
    # A compiler that rejects -static, as where libc.a or libstdc++.a is a
    # package of its own that is not installed.
    cat >"$tmp/c++" <<WRAPPER
#!/bin/sh
for arg; do [ "\$arg" = -static ] && { echo "c++: cannot find -lstdc++ (static)" >&2; exit 1; }; done
exec "$cxx" "\$@"
WRAPPER
    chmod +x "$tmp/c++"
    CXX=$tmp/c++ cmake -S "$source_dir" -B "$build" >"$tmp/configure"
    grep -q 'cannot link a static C++ program.*linking writelog and readlog dynamically' "$tmp/configure" ||
        { cat "$tmp/configure"; echo "no word of the dynamic build"; exit 1; }
    demo_and_install
    readelf -d "$build/readlog" | grep -q 'NEEDED.*libstdc++' || { echo "readlog is not dynamic"; exit 1; }
    ;;
esac
echo "built, ran and installed: $mode $cxx"
