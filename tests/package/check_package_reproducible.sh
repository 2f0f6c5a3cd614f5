#!/usr/bin/env bash
# check_package_reproducible.sh BUILD_DIR SOURCE_DIR
# Two package builds (cpack -G DEB) of one build tree are byte-identical: with
# the builder's SOURCE_DATE_EPOCH, and without one, when every file of the
# package carries the time of the source tree's last commit.
set -euo pipefail
build=$1
source=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

# package NAME [VAR=VALUE...]: one package build into $work/NAME, with the
# environment as given (SOURCE_DATE_EPOCH unset unless given).
package() {
    local name=$1
    shift
    mkdir "$work/$name"
    if ! (cd "$build" && env -u SOURCE_DATE_EPOCH "$@" cpack -G DEB -B "$work/$name") \
        >"$work/$name.log" 2>&1; then
        echo "cpack failed ($name):"
        cat "$work/$name.log"
        exit 1
    fi
    find "$work/$name" -maxdepth 1 -name 'marvik_*.deb' | head -n 1
}

# same_package WHAT EPOCH FIRST SECOND: both packages are the same bytes, and
# every file in them carries the time EPOCH.
same_package() {
    local what=$1 epoch=$2 first=$3 second=$4
    if ! cmp -s "$first" "$second"; then
        echo "$what: two package builds differ:"
        sha256sum "$first" "$second"
        fail=1
    fi
    local expected
    expected=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
    local times
    times=$(dpkg-deb --fsys-tarfile "$first" | TZ=UTC tar -tv --full-time | awk '{print $4" "$5}' | sort -u)
    if [[ "$times" != "$expected" ]]; then
        echo "$what: the package's files carry other times than $expected:"
        echo "$times"
        fail=1
    fi
}

given=1700000000
# A second apart, so that build times would show.
a=$(package given-1 SOURCE_DATE_EPOCH=$given)
sleep 1.1
b=$(package given-2 SOURCE_DATE_EPOCH=$given)
same_package "with SOURCE_DATE_EPOCH" "$given" "$a" "$b"

commit=$(git -C "$source" log -1 --format=%ct)
a=$(package commit-1)
sleep 1.1
b=$(package commit-2)
same_package "without SOURCE_DATE_EPOCH" "$commit" "$a" "$b"

exit $fail
