#!/usr/bin/env bash
# The handouts in docs/handouts are what the READMEs give now, and the
# handout holds no answer:
#   handouts_test.sh SOURCE_DIR CMARK_GFM
# Each handout, and the exercises alone, has room for a prediction after
# every exercise and none of the answers' explanations; no sheet tells the
# reader to open an answer or points to a section it leaves out without
# naming the README; each HTML page needs nothing from elsewhere.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
cmark=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
wrong() {
    echo "$*"
    failed=1
}

bash "$source_dir/docs/handouts/make" "$source_dir" "$tmp" "$cmark"
for file in handout.md exercises.md answers.md handout.ru.md exercises.ru.md answers.ru.md \
    handout.html exercises.html answers.html handout.ru.html exercises.ru.html answers.ru.html; do
    if ! diff -u "$source_dir/docs/handouts/$file" "$tmp/$file" >"$tmp/diff"; then
        head -40 "$tmp/diff"
        wrong "docs/handouts/$file is not what the READMEs give now:" \
            "cmake --build build --target handouts, and commit docs/handouts"
    fi
done

for readme in README.md README.ru.md; do
    suffix=${readme#README}
    suffix=${suffix%.md}
    answers=$tmp/answers$suffix.md
    exercises=$(grep -c '^## [0-9]' "$answers" || true)
    [ "$exercises" -ge 14 ] || wrong "$answers has $exercises exercises"
    alone=$(grep -c '^## [0-9]' "$tmp/exercises$suffix.md" || true)
    [ "$alone" = "$exercises" ] || wrong "exercises$suffix.md has $alone exercises, of $exercises"
    for handout in "$tmp/handout$suffix.md" "$tmp/exercises$suffix.md"; do
        rooms=$(grep -c '^<div class="room"></div>$' "$handout" || true)
        [ "$rooms" = "$exercises" ] || wrong "$handout has room for $rooms predictions, for $exercises exercises"
        if grep -q '<details>\|<summary>' "$handout"; then
            wrong "$handout has a folded answer"
        fi
        # Nothing to open on paper. The text is joined, for a phrase may be
        # wrapped.
        if tr '\n' ' ' <"$handout" | grep -Eo 'open +the +answer|откройте +ответ'; then
            wrong "$handout tells the reader to open an answer"
        fi
    done
    # A section that a sheet leaves out is named with its README.
    for sheet in "$tmp"/{handout,exercises,answers}"$suffix.md"; do
        comm -23 <(sed -n 's/^#\{2,\} //p' "$source_dir/$readme" | sort -u) \
            <(sed -n 's/^#\{2,\} //p' "$sheet" | sort -u) >"$tmp/left-out"
        joined=$(awk '/^ *```/ { fence = !fence; next } !fence' "$sheet" | tr '\n' ' ' | tr -s ' ')
        while read -r title; do
            for quoted in "\"$title\"" "«$title»"; do
                rest=${joined//"$quoted in $readme"/}
                rest=${rest//"$quoted в $readme"/}
                case $rest in
                *"$quoted"*) wrong "$(basename "$sheet") points to $quoted, which it leaves out" ;;
                esac
            done
        done <"$tmp/left-out"
    done
    handout=$tmp/handout$suffix.md
    # The lines of the answers' explanations: the text of each <details>
    # block outside its code blocks.
    awk '/^ *<details>/ { inside = 1; next } /^ *<\/details>/ { inside = 0 }
        inside && /^ *```/ { fence = !fence; next }
        inside && !fence && !/^ *<summary>/ && NF { sub(/^ +/, ""); print }' \
        "$source_dir/$readme" >"$tmp/explained"
    [ -s "$tmp/explained" ] || wrong "$readme: no explanations found in its answers"
    # Compared without their indents, as in a list item.
    sed 's/^ *//' "$handout" >"$tmp/handout"
    sed 's/^ *//' "$answers" >"$tmp/answers"
    if grep -Fxf "$tmp/explained" "$tmp/handout" >"$tmp/leaked"; then
        cat "$tmp/leaked"
        wrong "$handout holds lines of the answers"
    fi
    # And every one of them is in the answers.
    if grep -Fxvf "$tmp/answers" "$tmp/explained" >"$tmp/lost"; then
        cat "$tmp/lost"
        wrong "$answers lacks lines of the README's answers"
    fi
done

for page in "$tmp"/*.html; do
    if grep -Eo '(src|href)="[^"#][^"]*"|<link|<script|@import|url\((https?:)?//' "$page" |
        grep -v '^src="data:' >"$tmp/fetched"; then
        cat "$tmp/fetched"
        wrong "$(basename "$page") would fetch something"
    fi
done
[ $failed = 0 ] && echo "the handouts are the READMEs' own, and the handouts hold no answer"
exit $failed
