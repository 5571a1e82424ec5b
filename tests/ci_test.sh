#!/usr/bin/env bash
# CI runs the README's test command and nothing else; it must refuse a
# README whose command it cannot find, a command that could pass on no tests
# at all, and a run that did not run every test or did not pass. Each README
# here is tried on a small project of three tests, one of them labelled,
# one of them failing when FAIL is set.
#   ci_test.sh SOURCE_DIR
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/.ci" "$tmp/bin"
cp "$1/.ci/run" "$tmp/.ci/run"
cat >"$tmp/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.20)
project(ci_test NONE)
enable_testing()
add_test(NAME one COMMAND true)
add_test(NAME two COMMAND sh -c "test -z \"$FAIL\"")
add_test(NAME three COMMAND true)
set_tests_properties(three PROPERTIES LABELS quick)
PROJECT
# Every package counts as installed, so that nothing is installed here.
printf '#!/bin/sh\necho "install ok installed"\n' >"$tmp/bin/dpkg-query"
printf '#!/bin/sh\necho "apt-get: not here" >&2; exit 1\n' >"$tmp/bin/apt-get"
# and the npm packages too.
printf '#!/bin/sh\nexit 0\n' >"$tmp/bin/npm"
chmod +x "$tmp/bin/dpkg-query" "$tmp/bin/apt-get" "$tmp/bin/npm"

ci() {
    rm -rf "$tmp/build"
    printf '%s\n' '# ci_test' '' '```sh' 'cmake -B build' "$1" '```' >"$tmp/README.md"
    (cd "$tmp" && PATH=$tmp/bin:$PATH bash .ci/run) >"$tmp/out" 2>&1 </dev/null
}
refuses() {
    if ci "$1"; then
        cat "$tmp/out"
        echo "CI passed this test command: $1"
        exit 1
    fi
    grep -q "$2" "$tmp/out" || { cat "$tmp/out"; echo "CI did not say why it refused: $1"; exit 1; }
}

configure='cmake -B build'
refuses '' 'no test command'
refuses "$configure" 'no test command'
refuses 'ctest --test-dir build' 'no-tests=error'
refuses "$configure && cd build && ctest --no-tests=error" 'names no --test-dir'
# Commands that list, filter or ignore failures, each with a ctest that
# exits 0.
refuses "$configure && ctest --test-dir build -N --no-tests=error" 'ran no tests'
refuses "$configure && ctest --test-dir build -L quick --no-tests=error" 'ran 1 of the 3 tests'
refuses "$configure && ctest --test-dir build --no-tests=error -R 'one|two'" 'ran 2 of the 3 tests'
refuses "$configure && FAIL=1 ctest --test-dir build --no-tests=error || true" 'tests failed'
refuses "$configure && FAIL=1 ctest --test-dir build --no-tests=error" 'two'
# and a command that runs every test is taken.
ci "$configure && ctest --test-dir build --output-on-failure --no-tests=error -j2" ||
    { cat "$tmp/out"; echo "CI refused a good test command"; exit 1; }
grep -q 'CI: all 3 tests ran and passed' "$tmp/out" || { cat "$tmp/out"; exit 1; }
echo "CI refuses a README without a real test command, and a run that proves nothing"
