#!/usr/bin/env bash
# check_install_prefix.sh CMAKE BUILD_DIR UDEV_RULES_DIR
# Installs the build into a temporary prefix, staged under DESTDIR so that a
# file meant for outside the prefix is caught there instead of reaching the
# system, and checks that every file lies inside the prefix.
set -euo pipefail
cmake=$1
build=$2
rules_dir=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=/opt/marvik-prefix-test
stage=$work/stage

DESTDIR=$stage "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || {
    cat "$work/install.log"
    exit 1
}

fail=0
outside=$(cd "$stage" && find . \( -type f -o -type l \) | sed 's|^\.||' | grep -v "^${prefix}/" || true)
if [[ -n "$outside" ]]; then
    echo "installed outside the prefix $prefix:"
    echo "$outside"
    fail=1
fi

# The files that must be there, where the prefix puts them (the udev rule at
# the build's rules folder, under the prefix unless the build asked for the
# system's).
case "$rules_dir" in
/*) rule=$rules_dir/60-marvik-board.rules ;;
*) rule=$prefix/$rules_dir/60-marvik-board.rules ;;
esac
for f in "$prefix/bin/marvik" "$prefix/bin/marvik-io" "$rule" "$prefix/share/man/man1/marvik.1.gz" \
         "$prefix/share/man/man1/marvik-io.1.gz" \
         "$prefix/share/applications/org.marvik.Marvik.desktop"; do
    if [[ ! -f "$stage$f" ]]; then
        echo "not installed: $f"
        fail=1
    fi
done
exit $fail
