#!/usr/bin/env bash
# check_package.sh BUILD_DIR VID_HEX UDEV_RULES_DIR SCREENSHOT_URL HARDENING
# Builds the Debian package and checks what it holds, what it says of itself,
# what it depends on, that its program carries Debian's hardening (HARDENING
# ON) and that lintian finds no error or warning in it. LINTIAN and
# HARDENING_CHECK name the tools (the build found them).
set -euo pipefail
build=$1
vid=$2
rules_dir=$3
screenshot_url=$4
hardening=$5
lintian=${LINTIAN:-lintian}
hardening_check=${HARDENING_CHECK:-hardening-check}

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
         /usr/bin/marvik-io \
         "${rules_dir}/60-marvik-board.rules" \
         /usr/share/applications/org.marvik.Marvik.desktop \
         /usr/share/metainfo/org.marvik.Marvik.metainfo.xml \
         /usr/share/icons/hicolor/32x32/apps/org.marvik.Marvik.png \
         /usr/share/icons/hicolor/scalable/apps/org.marvik.Marvik.svg \
         /usr/share/doc/marvik/copyright \
         /usr/share/doc/marvik/changelog.gz \
         /usr/share/man/man1/marvik.1.gz \
         /usr/share/man/man1/marvik-io.1.gz; do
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
suggests=$(dpkg-deb -f "$deb" Suggests)
if ! grep -qw usbutils <<<"$suggests"; then
    echo "the package does not suggest usbutils, whose lsusb the manual page names (Suggests: $suggests)"
    fail=1
fi
if grep -q umockdev <<<"$depends"; then
    echo "the package depends on the test emulator: $depends"
    fail=1
fi

rule=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ".${rules_dir}/60-marvik-board.rules" 2>/dev/null || true)
if ! grep -q "ATTR{idVendor}==\"${vid}\", ATTR{idProduct}==\"0000\", TAG+=\"uaccess\"" <<<"$rule"; then
    echo "the udev rule does not name the board: $rule"
    fail=1
fi
if grep -q 'MODE=' <<<"$rule"; then
    echo "the udev rule sets a mode: $rule"
    fail=1
fi

# What `apt show marvik` shows: the summary, then the long description with
# each line indented by one space and nothing else before it.
description=$(dpkg-deb -f "$deb" Description)
expected_description="operator panel for the MC68HC08 USB test board
 Marvik finds the MC68HC08 USB test board, switches its three digital
 outputs and shows its three digital inputs as LEDs and its three analog
 inputs as needle gauges, ten times a second.
 .
 marvik-io does the same exchange from the command line, for test benches,
 scripts and recordings; marvik-virtual-board and marvik-board-gadget play
 the board where none is plugged in."
if [[ "$description" != "$expected_description" ]]; then
    echo "the package's description is not the intended one:"
    diff <(echo "$expected_description") <(echo "$description") || true
    fail=1
fi

# A screenshot only at a real address that the build was given.
metainfo=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/metainfo/org.marvik.Marvik.metainfo.xml 2>/dev/null || true)
if [[ -z "$screenshot_url" ]]; then
    if grep -q '<screenshot' <<<"$metainfo"; then
        echo "the metainfo names a screenshot, but the build was given no address:"
        grep -A3 '<screenshot' <<<"$metainfo"
        fail=1
    fi
elif ! grep -qF "<image>${screenshot_url//&/&amp;}</image>" <<<"$metainfo"; then
    echo "the metainfo does not name the screenshot at $screenshot_url"
    fail=1
fi

# The program as installed from the package.
dpkg-deb -x "$deb" "$work/root"
if [[ "$hardening" == ON ]]; then
    # Every item but control-flow integrity: its marks reach a program only
    # when every object linked in has them, and Debian 12's C start files
    # (crt1.o, crti.o) have none, so no program built on it can show them.
    for program in marvik marvik-io; do
        if ! "$hardening_check" --nocfprotection "$work/root/usr/bin/$program" >"$work/hardening.log" 2>&1; then
            echo "hardening-check finds $program without some of Debian's hardening:"
            cat "$work/hardening.log"
            fail=1
        fi
    done
fi

# Pedantic, with the informational tags: errors and warnings fail, and so do
# the hardening tags that lintian files as information.
"$lintian" -I --pedantic --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
if grep -Eq '^[EW]: |: hardening-' "$work/lintian.log"; then
    echo "lintian:"
    cat "$work/lintian.log"
    fail=1
fi

exit $fail
