#!/usr/bin/env bash
# check_configure_build_tools_only.sh CMAKE SOURCE_DIR PRESET
# Configures the project as on a machine that has the build dependencies but
# none of the tools that only tests need: the programs are found only among
# the build tools (PATH holds nothing else and the system's program folders
# are ignored), and pkg-config knows every module but xcb. The configure must
# succeed, say for each missing tool which Debian package brings it, and
# leave out exactly the tests that need them.
set -euo pipefail
cmake=$1
source=$2
preset=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The build tools: compiler and binutils, make, pkg-config, gzip, and
# dpkg-buildflags with what it runs.
mkdir "$work/bin"
for tool in cc c++ gcc g++ cpp as ld ld.bfd ar ranlib nm objcopy objdump strip readelf \
            make pkg-config gzip dpkg-buildflags dpkg dpkg-architecture perl sh; do
    path=$(PATH=/usr/bin:/bin command -v "$tool") || { echo "build tool not on this machine: $tool"; exit 1; }
    ln -s "$path" "$work/bin/$tool"
done

# Every pkg-config module of the system but xcb.
mkdir "$work/pkgconfig"
IFS=: read -ra pc_dirs <<<"$(pkg-config --variable pc_path pkg-config)"
for dir in "${pc_dirs[@]}"; do
    [[ -d "$dir" ]] || continue
    for pc in "$dir"/*.pc; do
        name=$(basename "$pc")
        [[ -e "$pc" && "$name" != xcb.pc && ! -e "$work/pkgconfig/$name" ]] && ln -s "$pc" "$work/pkgconfig/$name"
    done
done

# With a screenshot address given, the metainfo names it (escaped for XML).
screenshot='https://marvik.example.org/panel.png?size=full&theme=light'
ignore="/usr/local/sbin;/usr/local/bin;/usr/sbin;/usr/bin;/sbin;/bin;/usr/libexec;/usr/libexec/at-spi2-core;/usr/lib/at-spi2-core"
if ! env -i HOME="$work" PATH="$work/bin" PKG_CONFIG_LIBDIR="$work/pkgconfig" \
        "$cmake" -S "$source" -B "$work/build" --preset "$preset" \
        "-DCMAKE_SYSTEM_IGNORE_PATH=$ignore" "-DMARVIK_SCREENSHOT_URL=$screenshot" \
        >"$work/configure.log" 2>&1; then
    echo "the configure with only the build tools failed:"
    cat "$work/configure.log"
    exit 1
fi

fail=0
# each missing tool, and the Debian package its message names
while IFS='|' read -r tool package; do
    if ! grep -q "^${tool} not found: .*(Debian package ${package})" "$work/configure.log"; then
        echo "no configure message names ${package} for the missing ${tool}"
        fail=1
    fi
done <<'TOOLS'
desktop-file-validate|desktop-file-utils
appstreamcli|appstream
man|man-db
lintian|lintian
hardening-check|devscripts
xcb|libxcb1-dev
Xvfb|xvfb
dbus-run-session|dbus-daemon
at-spi-bus-launcher|at-spi2-core
python3 Atspi|python3-pyatspi
TOOLS

tests=$(cd "$work/build" && ctest -N | sed -n 's/^ *Test *#[0-9]*: //p')
for left_out in desktop_entry_valid metainfo_valid manual_page_clean debian_package tst_e2e_window accessibility_bus; do
    if grep -qx "$left_out" <<<"$tests"; then
        echo "the configure kept $left_out, whose tool is missing"
        fail=1
    fi
done
for kept in tst_report tst_mainform install_stays_in_prefix; do
    if ! grep -qx "$kept" <<<"$tests"; then
        echo "the configure left out $kept, which needs no test tool"
        fail=1
    fi
done
metainfo=$work/build/data/org.marvik.Marvik.metainfo.xml
if ! grep -qF '<image>https://marvik.example.org/panel.png?size=full&amp;theme=light</image>' "$metainfo"; then
    echo "the metainfo does not name the screenshot it was given:"
    cat "$metainfo"
    fail=1
elif command -v appstreamcli >/dev/null && ! appstreamcli validate --no-net "$metainfo" >"$work/validate.log" 2>&1; then
    echo "the metainfo with a screenshot is not valid:"
    cat "$work/validate.log"
    fail=1
fi

((fail == 0)) || { echo "configure log:"; cat "$work/configure.log"; }
exit $fail
