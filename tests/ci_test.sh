#!/usr/bin/env bash
# CI runs the README's test command and nothing else; it must refuse a
# README whose command it cannot find, or whose command could pass on no
# tests at all.
#   ci_test.sh SOURCE_DIR
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/.ci"
cp "$1/.ci/run" "$tmp/.ci/run"

refuses() {
    printf '%s\n' '# fdshare' '' '```sh' 'cmake -B build && cmake --build build --target demo' "$1" '```' \
        >"$tmp/README.md"
    if bash "$tmp/.ci/run" >"$tmp/out" 2>&1; then
        echo "CI ran this test command: $1"
        exit 1
    fi
    grep -q "$2" "$tmp/out" || { cat "$tmp/out"; echo "CI did not say why"; exit 1; }
}
refuses '' 'no test command'
refuses 'cmake -B build -DBUILD_TESTING=ON && cmake --build build' 'no test command'
refuses 'ctest --test-dir build' 'no-tests=error'
echo "CI refuses a README without a real test command"
