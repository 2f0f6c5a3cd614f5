#!/usr/bin/env bash
# check_package.sh BUILD_DIR VID_HEX UDEV_RULES_DIR SCREENSHOT_URL HARDENING
# Builds the Debian packages (marvik, marvik-tools, python3-marvik) and checks
# what each holds and what it says it holds, what they depend on, that their
# programs and the Python module carry Debian's hardening (HARDENING ON),
# that they install together and purge without a trace, that the installed
# module loads, and that lintian finds no error or warning in any of them.
# LINTIAN and HARDENING_CHECK name the tools (the build found them).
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
fail=0
# The packages, each with what it must hold.
declare -A debs
for package in marvik marvik-tools python3-marvik; do
    debs[$package]=$(find "$work" -maxdepth 1 -name "${package}_*.deb" | head -n 1)
    if [[ -z "${debs[$package]}" ]]; then
        echo "no package $package was made"
        cat "$work/cpack.log"
        exit 1
    fi
done
deb=${debs[marvik]}
contents_of() {
    dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|'
}
completions=/usr/share/bash-completion/completions
python_dir=/usr/lib/python3/dist-packages/marvik
declare -A holds=(
    [marvik]="/usr/bin/marvik /usr/bin/marvik-io ${rules_dir}/60-marvik-board.rules
        /usr/share/applications/org.marvik.Marvik.desktop
        /usr/share/metainfo/org.marvik.Marvik.metainfo.xml
        /usr/share/icons/hicolor/32x32/apps/org.marvik.Marvik.png
        /usr/share/icons/hicolor/scalable/apps/org.marvik.Marvik.svg
        /usr/share/man/man1/marvik.1.gz /usr/share/man/man1/marvik-io.1.gz $completions/marvik-io"
    [marvik-tools]="/usr/bin/marvik-virtual-board /usr/bin/marvik-board-gadget
        /usr/share/man/man1/marvik-virtual-board.1.gz /usr/share/man/man1/marvik-board-gadget.1.gz
        $completions/marvik-virtual-board $completions/marvik-board-gadget"
    [python3-marvik]="$python_dir/__init__.py $python_dir/__init__.pyi $python_dir/py.typed
        $python_dir/testing.py $python_dir/_board.pyi $python_dir/_testing.pyi"
)
for package in "${!debs[@]}"; do
    contents=$(contents_of "${debs[$package]}")
    for f in ${holds[$package]} /usr/share/doc/$package/copyright /usr/share/doc/$package/changelog.gz; do
        if ! grep -qxF "$f" <<<"$contents"; then
            echo "missing from the package $package: $f"
            fail=1
        fi
    done
    for f in marvik-icon-export tst_ /bench; do
        if grep -q "$f" <<<"$contents"; then
            echo "a development file is in the package $package: $f"
            fail=1
        fi
    done
    # What the description says the package holds, and what it holds: every
    # program it names is in it, and every program in it is named.
    holds_text=$(dpkg-deb -f "${debs[$package]}" Description | sed -n '/This package holds/,$p' | tr '\n' ' ')
    for program in $(grep -oE 'marvik-[a-z-]*[a-z]' <<<"$holds_text" | sort -u); do
        if ! grep -qxF "/usr/bin/$program" <<<"$contents"; then
            echo "the description of $package says it holds $program, which it does not"
            fail=1
        fi
    done
    for program in $(grep -oE '^/usr/bin/[^/]+$' <<<"$contents" | sed 's|/usr/bin/||'); do
        if [[ $program == marvik ]]; then
            program="the window"
        fi
        if ! grep -qF "$program" <<<"$holds_text"; then
            echo "the description of $package does not say that it holds $program: $holds_text"
            fail=1
        fi
    done
done
python_contents=$(contents_of "${debs[python3-marvik]}")
for module in _board _testing; do
    if ! grep -qE "^$python_dir/$module\.cpython-[0-9]+-[a-z0-9_-]+\.so$" <<<"$python_contents"; then
        echo "the extension module $module is not in python3-marvik"
        fail=1
    fi
done

contents=$(contents_of "$deb")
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
# The virtual board starts itself under umockdev's preload library.
if ! grep -qw umockdev <<<"$(dpkg-deb -f "${debs[marvik-tools]}" Depends)"; then
    echo "marvik-tools does not depend on umockdev"
    fail=1
fi
python_depends=$(dpkg-deb -f "${debs[python3-marvik]}" Depends)
if ! grep -q 'python3 (>= ' <<<"$python_depends" || ! grep -q 'python3 (<< ' <<<"$python_depends"; then
    echo "python3-marvik does not name the Python version it was built for: $python_depends"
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

# What `apt show marvik` shows: its own summary, then the long description
# with each line indented by one space and nothing else before it.
for package in "${!debs[@]}"; do
    description=$(dpkg-deb -f "${debs[$package]}" Description)
    if [[ $(sed -n 1p <<<"$description") != *"MC68HC08 USB test board" ]] ||
        grep -qvE '^ [^ ]' <<<"$(sed 1d <<<"$description")"; then
        echo "the description of $package is not a summary and indented lines:"
        echo "$description"
        fail=1
    fi
done
if [[ $(dpkg-deb -f "${debs[marvik]}" Description | head -n 1) == \
    $(dpkg-deb -f "${debs[marvik-tools]}" Description | head -n 1) ]]; then
    echo "marvik and marvik-tools have the same summary"
    fail=1
fi
metainfo_binaries=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/metainfo/org.marvik.Marvik.metainfo.xml 2>/dev/null |
    grep -o '<binary>[^<]*</binary>' | sed 's/<[^>]*>//g' | sort | tr '\n' ' ')
if [[ $metainfo_binaries != "marvik marvik-io " ]]; then
    echo "the metainfo provides these binaries, not marvik and marvik-io: $metainfo_binaries"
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

# The three packages installed together into a root of their own, as dpkg
# installs them (no file in two packages), then purged again.
root=$work/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates"
touch "$admin/status" "$admin/available"
dpkg_here=(dpkg --instdir="$root" --admindir="$admin" --force-not-root --force-depends
    --force-script-chrootless --log=/dev/null)
if ! "${dpkg_here[@]}" --install "${debs[@]}" >"$work/dpkg.log" 2>&1; then
    echo "the packages do not install together:"
    cat "$work/dpkg.log"
    exit 1
fi
if [[ "$hardening" == ON ]]; then
    # Every item but control-flow integrity: its marks reach a program only
    # when every object linked in has them, and Debian 12's C start files
    # (crt1.o, crti.o) have none, so no program built on it can show them.
    # The Python modules are loaded by the interpreter: no start files, the
    # same items.
    for program in /usr/bin/marvik /usr/bin/marvik-io /usr/bin/marvik-virtual-board \
        /usr/bin/marvik-board-gadget "$root$python_dir"/_board.*.so; do
        if ! "$hardening_check" --nocfprotection "$root${program#"$root"}" >"$work/hardening.log" 2>&1; then
            echo "hardening-check finds $program without some of Debian's hardening:"
            cat "$work/hardening.log"
            fail=1
        fi
    done
fi
# The module as installed: it loads, and its plugin with it (leaving its byte
# code beside it, which the purge must take too).
if ! PYTHONPATH="$root/usr/lib/python3/dist-packages" \
    /usr/bin/python3 -c 'import marvik, marvik.testing, sys; sys.exit(marvik.list_boards.__doc__ is None)' \
    >"$work/python.log" 2>&1; then
    echo "the installed module does not load:"
    cat "$work/python.log"
    fail=1
fi
if ! "${dpkg_here[@]}" --purge marvik marvik-tools python3-marvik >"$work/dpkg.log" 2>&1; then
    echo "the packages do not purge:"
    cat "$work/dpkg.log"
    fail=1
fi
left=$(find "$root" -mindepth 1 -not -path "$admin" -not -path "$admin/*" -not -path "$root/var/lib" \
    -not -path "$root/var")
if [[ -n "$left" ]]; then
    echo "left behind after the purge:"
    echo "$left"
    fail=1
fi

# Pedantic, with the informational tags: errors and warnings fail, and so do
# the hardening tags that lintian files as information.
for package in "${!debs[@]}"; do
    "$lintian" -I --pedantic --tag-display-limit 0 "${debs[$package]}" >"$work/lintian.log" 2>&1 || true
    if grep -Eq '^[EW]: |: hardening-' "$work/lintian.log"; then
        echo "lintian on $package:"
        cat "$work/lintian.log"
        fail=1
    fi
done

exit $fail
