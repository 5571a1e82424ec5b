#!/usr/bin/env bash
# Makes a build directory the way a student does: the README's first
# command, as typed, in a copy of the source tree. The READMEs' transcripts
# are replayed in copies of that directory, so that a command that does not
# work there as typed (a program that is not where the README says) fails.
#   readme_build.sh SOURCE_DIR DEST CXX
# leaves DEST/source/build, with the log that the demonstration wrote.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
dest=$2
cxx=$3
rm -rf "$dest"
mkdir -p "$dest/source"
# The tree as a clone has it: the build directories inside it left out.
tar -C "$source_dir" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$dest/source" -xf -
# The first line of the README's first code block, as CI reads the second.
first=$(awk '/^```/ { if (++fence == 2) exit; next } fence == 1 { print }' "$source_dir/README.md" |
    sed -n 1p)
case $first in
*BUILD_TESTING*) echo "the README's first command should not build the tests: $first"; exit 1 ;;
esac
echo "+ $first"
# Descriptors 3 and up closed, as in a fresh terminal.
if ! (cd "$dest/source" && CXX=$cxx sh -c "$first" >"$dest/first.out" 2>&1 3<&- 4<&- 5<&-); then
    cat "$dest/first.out"
    echo "the README's first command failed"
    exit 1
fi
for program in writelog readlog fdstep; do
    [ -f "$dest/source/build/$program" ] && [ -x "$dest/source/build/$program" ] ||
        { echo "build/$program is not a program"; exit 1; }
done
[ -f "$dest/source/build/log" ] || { cat "$dest/first.out"; echo "the demonstration left no log"; exit 1; }
echo "made $dest/source/build"
