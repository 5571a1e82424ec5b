#!/usr/bin/env bash
# fdquiz's sheet as a real browser prints it: the teacher's key and a
# student's problem, from files alone, on A4 pages, as the sheet's print
# style sheet asks (a browser's own default here is US Letter).
#   fdquiz_print_test.sh FDQUIZ CHROMIUM
set -euo pipefail
fdquiz=$1
chromium=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$fdquiz" sheet --seeds 1-3 -l 3 -o "$tmp/sheet" --lang en
for page in key problem-2; do
    # A profile of its own; no sandbox, which needs a user's namespace
    # that a test runner as root lacks.
    timeout 120 "$chromium" --headless --no-sandbox --disable-gpu --no-pdf-header-footer \
        --user-data-dir="$tmp/profile" --print-to-pdf="$tmp/$page.pdf" \
        "file://$tmp/sheet/$page.html" >"$tmp/chromium.log" 2>&1 ||
        { cat "$tmp/chromium.log"; echo "chromium could not print $page.html"; exit 1; }
    boxes=$(grep -a -o '/MediaBox \[[^]]*\]' "$tmp/$page.pdf" | sort -u)
    # A4, 210 by 297 mm, in points.
    [ "$boxes" = "/MediaBox [0 0 594.95996 841.91998]" ] ||
        { echo "$page.html printed on pages other than A4: $boxes"; exit 1; }
done
pages=$(grep -a -c '/MediaBox' "$tmp/key.pdf" || true)
[ "$pages" -ge 3 ] || { echo "the key of three problems printed on $pages pages"; exit 1; }
echo "the key printed on $pages A4 pages, the problem on A4"
