#!/usr/bin/env bash
# Builds the project afresh, in a temporary directory whose path has a
# space, the way a user or a packager would, and checks what comes out:
#   build_test.sh SOURCE_DIR compiler CXX   configure with the tests, run the
#       demonstration, install, check the programs' hardening, build the
#       plain programs' tests and run them; fdquiz's problems and keys must be
#       those of the fdquiz that FDQUIZ_REFERENCE names, byte for byte
#   build_test.sh SOURCE_DIR sanitized CXX  the sanitized programs of CXX and
#       their tests; skipped (77), with the reason, where CXX has no
#       sanitizer runtime
#   build_test.sh SOURCE_DIR no-static CXX  a toolchain that cannot link
#       statically: the build falls back to a dynamic one, says so, and
#       passes the call tests and the READMEs' transcripts
#   build_test.sh SOURCE_DIR demo BUILD_DIR the demonstration of that build
#   build_test.sh SOURCE_DIR no-googletest CXX  outside CI, where GoogleTest
#       cannot be found: the README's test command, as typed in a copy of
#       the sources, fails saying what to install, and then its first
#       command, as typed, still builds and runs the demonstration
# FDSHARE_JOBS sets the jobs of each build (default: all processors).
set -euo pipefail
source_dir=$(cd "$1" && pwd)
mode=$2
cxx=$3
jobs=${FDSHARE_JOBS:-$(nproc)}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
build="$tmp/with space/build"
# The builds made here test only what their mode names, so they are
# configured as outside CI, where a tool that only other tests need (the
# browser's, say, which CI installs into its own build directory) is
# skipped; what the mode itself needs is still required in CI, below.
ci=${CI:-}
unset CI

# The demonstration with the text piped in, as the README gives it: the
# prompt and then exactly the seven lines, and status 0. Descriptors 3 to
# 5 are closed, as in a fresh terminal, whatever the test runner left open.
demo() {
    if ! printf 'abcdefghijklmnopqrstuvwxyz\n' |
        cmake --build "$1" --target demo >"$tmp/demo" 2>&1 3<&- 4<&- 5<&-; then
        cat "$tmp/demo"
        echo "the demonstration failed"
        exit 1
    fi
    printf '%s\n' 'введите текст... ' '1 хэндл 3' '2 ( дублированный от 1 ) хэндл 4' '3 хэндл 5' '' \
        'текст 1 хэндла: klmnopq' 'текст 2 хэндла: rstuvwx' 'текст 3 хэндла: abcdefg' >"$tmp/expected"
    # The build tool's own lines come before and after.
    awk '/^введите текст\.\.\. $/ { shown = 8 } shown-- > 0' "$tmp/demo" >"$tmp/shown"
    diff -u "$tmp/expected" "$tmp/shown" || { cat "$tmp/demo"; echo "the demonstration went wrong"; exit 1; }
}

# The test programs of the plain build, less those whose tool is missing.
test_programs() {
    echo program_tests
    grep -q 'calls skipped' "$tmp/configure" || echo call_tests
}
run_tests() {
    for program in "$@"; do
        "$build/tests/$program" --gtest_brief=1
    done
}

# The programs' hardening, looked at as hardening-check does: position-
# independent, relocations read-only after start (RELRO, BIND_NOW), main
# with a stack canary (read from %fs:0x28), and writelog's fprintf the
# checked one of _FORTIFY_SOURCE (with g++).
hardened() {
    for binary in "$build/writelog" "$build/readlog" "$build/fdstep" "$build/fdquiz"; do
        program=$(basename "$binary")
        readelf -h "$binary" | grep 'Type: *DYN' >/dev/null || { echo "$program is not position-independent"; exit 1; }
        readelf -d "$binary" | grep 'FLAGS.*BIND_NOW' >/dev/null || { echo "$program lacks BIND_NOW"; exit 1; }
        readelf -lW "$binary" | grep GNU_RELRO >/dev/null || { echo "$program lacks RELRO"; exit 1; }
        # Not grep -q: objdump would die of SIGPIPE, and pipefail tell it.
        objdump -d --disassemble=main "$binary" | grep '%fs:0x28' >/dev/null ||
            { echo "$program's main has no stack protector"; exit 1; }
    done
    # clang builds glibc's checked printf family only through a GNU
    # extension it lacks (__builtin_va_arg_pack): there the call stays plain.
    if ! "$cxx" --version | grep clang >/dev/null; then
        readelf -sW "$build/writelog" | grep '__fprintf_chk' >/dev/null ||
            { echo "writelog is not built with _FORTIFY_SOURCE"; exit 1; }
    fi
}

# A seed makes the same problem, and the same key, whichever compiler built
# fdquiz: its random numbers and their reduction are its own.
same_problems() {
    [ -n "${FDQUIZ_REFERENCE:-}" ] || return 0
    for seed in 1 77 18446744073709551615; do
        for level in 1 2 3; do
            for lang in en ru; do
                args=(-s "$seed" -l "$level" --lang "$lang" -c)
                diff -u <("$FDQUIZ_REFERENCE" "${args[@]}") <("$build/fdquiz" "${args[@]}") ||
                    { echo "fdquiz ${args[*]} differs from $FDQUIZ_REFERENCE's"; exit 1; }
            done
        done
    done
}

install_and_check() {
    cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
    for file in bin/writelog bin/readlog bin/fdquiz share/man/man1/readlog.1.gz share/doc/fdshare/copyright; do
        [ -e "$tmp/prefix/$file" ] || { echo "not installed: $file"; exit 1; }
    done
}

# The README's first code block, line by line.
readme_command() {
    awk '/^```/ { if (++fence == 2) exit; next } fence == 1 { print }' "$source_dir/README.md" |
        sed -n "$1p"
}

case $mode in
demo)
    demo "$cxx"
    echo "the demonstration shows the three handles"
    exit 0
    ;;
compiler)
    CXX=$cxx cmake -S "$source_dir" -B "$build" -DBUILD_TESTING=ON >"$tmp/configure"
    demo "$build"
    install_and_check
    # A static PIE where the toolchain makes one, as Debian's does: no
    # loader, no shared library, for every program.
    for program in writelog readlog fdstep fdquiz; do
        if readelf -lW "$build/$program" | grep INTERP >/dev/null || readelf -d "$build/$program" | grep NEEDED >/dev/null; then
            echo "$program is not static"
            exit 1
        fi
    done
    hardened
    same_problems
    mapfile -t programs < <(test_programs)
    cmake --build "$build" -j"$jobs" --target "${programs[@]}" >/dev/null
    run_tests "${programs[@]}"
    ;;
sanitized)
    CXX=$cxx cmake -S "$source_dir" -B "$build" -DBUILD_TESTING=ON >"$tmp/configure"
    if reason=$(grep -o 'sanitized skipped: .*' "$tmp/configure"); then
        echo "$reason"
        [ "$ci" = true ] && { echo "CI: the sanitizers are required"; exit 1; }
        exit 77
    fi
    cmake --build "$build" -j"$jobs" --target program_tests writelog_sanitized readlog_sanitized \
        >/dev/null
    ctest --test-dir "$build" -L sanitized -j"$jobs" --output-on-failure --no-tests=error \
        >"$tmp/ctest" 2>&1 || { cat "$tmp/ctest"; exit 1; }
    grep '^100% tests passed' "$tmp/ctest"
    ;;
no-static)
    # A compiler that rejects -static and -static-pie, as where libc.a or
    # libstdc++.a is a package of its own that is not installed.
    cat >"$tmp/c++" <<WRAPPER
#!/bin/sh
for arg; do
    case \$arg in -static|-static-pie) echo "c++: cannot find -lstdc++ (static)" >&2; exit 1;; esac
done
exec "$cxx" "\$@"
WRAPPER
    chmod +x "$tmp/c++"
    CXX=$tmp/c++ cmake -S "$source_dir" -B "$build" -DBUILD_TESTING=ON >"$tmp/configure"
    grep -q 'cannot link a static C++ program.*linking writelog, readlog, fdstep and fdquiz dynamically' "$tmp/configure" ||
        { cat "$tmp/configure"; echo "no word of the dynamic build"; exit 1; }
    demo "$build"
    install_and_check
    # Every program loads the C library; writelog, which uses none of the
    # C++ runtime, need not load that.
    for program in writelog readlog fdstep fdquiz; do
        readelf -d "$build/$program" | grep -q 'NEEDED.*libc[.]so' || { echo "$program is not dynamic"; exit 1; }
    done
    readelf -d "$build/readlog" | grep -q 'NEEDED.*libstdc++' || { echo "readlog is not dynamic"; exit 1; }
    hardened
    # What a dynamic build changes: the calls before main, which the call
    # tests and the READMEs' strace transcripts must allow for.
    programs=(docs_tests)
    grep -q 'calls skipped' "$tmp/configure" || programs+=(call_tests)
    cmake --build "$build" -j"$jobs" --target "${programs[@]}" >/dev/null
    run_tests "${programs[@]}"
    ;;
no-googletest)
    mkdir -p "$tmp/source"
    tar -C "$source_dir" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$tmp/source" -xf -
    cd "$tmp/source"
    # As on a machine without GoogleTest: find_package does not find it.
    CXX=$cxx cmake -B build -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >/dev/null
    if env -u CI sh -c "$(readme_command 2)" >"$tmp/tests" 2>&1 3<&- 4<&- 5<&-; then
        cat "$tmp/tests"
        echo "the test command passed without GoogleTest"
        exit 1
    fi
    grep -q 'GoogleTest (Debian package libgtest-dev)' "$tmp/tests" ||
        { cat "$tmp/tests"; echo "the test command does not say that GoogleTest is missing"; exit 1; }
    grep -q 'googletest (Failed)' "$tmp/tests" ||
        { cat "$tmp/tests"; echo "no failing test says why"; exit 1; }
    if ! env -u CI sh -c "$(readme_command 1)" >"$tmp/demo" 2>&1 3<&- 4<&- 5<&-; then
        cat "$tmp/demo"
        echo "the first command fails after the test command failed"
        exit 1
    fi
    grep -qx 'текст 3 хэндла: abcdefg' "$tmp/demo" || { cat "$tmp/demo"; echo "no demonstration"; exit 1; }
    echo "without GoogleTest the test command fails saying why, and the demonstration runs"
    exit 0
    ;;
esac
echo "built, ran and installed: $mode $cxx"
