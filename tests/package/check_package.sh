#!/usr/bin/env bash
# check_package.sh BUILD_DIR VID_HEX UDEV_RULES_DIR
# Builds the Debian package and checks what it holds, what it depends on and
# that lintian finds no error in it.
set -euo pipefail
build=$1
vid=$2
rules_dir=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || {
    cat "$work/cpack.log"
    exit 1
}
deb=$(find "$work" -maxdepth 1 -name 'marvik_*.deb' | head -n 1)
[[ -n "$deb" ]] || { echo "no package was made"; cat "$work/cpack.log"; exit 1; }

fail=0
contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
for f in /usr/bin/marvik \
         "${rules_dir}/60-marvik-board.rules" \
         /usr/share/applications/org.marvik.Marvik.desktop \
         /usr/share/metainfo/org.marvik.Marvik.metainfo.xml \
         /usr/share/icons/hicolor/32x32/apps/org.marvik.Marvik.png \
         /usr/share/icons/hicolor/scalable/apps/org.marvik.Marvik.svg \
         /usr/share/doc/marvik/copyright \
         /usr/share/doc/marvik/changelog.gz; do
    if ! grep -qxF "$f" <<<"$contents"; then
        echo "missing from the package: $f"
        fail=1
    fi
done
for f in marvik-virtual-board marvik-icon-export tst_; do
    if grep -q "$f" <<<"$contents"; then
        echo "a development tool is in the package: $f"
        fail=1
    fi
done

depends=$(dpkg-deb -f "$deb" Depends)
for d in libqt6widgets6 libqt6gui6 libqt6core6 libusb-1.0-0 fonts-dejavu-extra; do
    if ! grep -q "$d" <<<"$depends"; then
        echo "missing dependency: $d (Depends: $depends)"
        fail=1
    fi
done
if grep -q umockdev <<<"$depends"; then
    echo "the package depends on the test emulator: $depends"
    fail=1
fi

rule=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ".${rules_dir}/60-marvik-board.rules")
if ! grep -q "ATTR{idVendor}==\"${vid}\", ATTR{idProduct}==\"0000\", TAG+=\"uaccess\"" <<<"$rule"; then
    echo "the udev rule does not name the board: $rule"
    fail=1
fi
if grep -q 'MODE=' <<<"$rule"; then
    echo "the udev rule sets a mode: $rule"
    fail=1
fi

if command -v lintian >/dev/null; then
    lintian --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1 || true
    if grep -q '^E:' "$work/lintian.log"; then
        echo "lintian errors:"
        grep '^E:' "$work/lintian.log"
        fail=1
    fi
fi

exit $fail
