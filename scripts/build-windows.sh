#!/usr/bin/env bash
# Builds Marvik for 64-bit Windows on this Debian machine, from the same
# source: MinGW-w64 compiles it, against a Windows Qt (qtbase) and libusb that
# this script cross-builds from Debian's own source packages once per machine
# and keeps in a cache. Wine runs the result for the tests.
#
#   scripts/build-windows.sh [--jobs N]
#       sets up what is missing (scripts/setup.sh --windows: MinGW-w64, wine,
#       icoutils, and the kit), then configures and builds the `windows`
#       preset (build/windows) and its folder and zip for Windows users
#   scripts/build-windows.sh kit [--jobs N]
#       fetches the sources and builds the kit when the cache lacks it or
#       holds other versions; needs no root
#   scripts/build-windows.sh ready
#       exits 0 when the cache holds a kit of the versions this machine
#       would build (the host's Qt, libusb and MinGW-w64)
#   scripts/build-windows.sh path
#       prints the kit's folder (what the toolchain file takes as
#       MARVIK_WINDOWS_KIT)
#
# The cache is $MARVIK_WINDOWS_CACHE or ~/.cache/marvik-windows (under
# $XDG_CACHE_HOME when set); remove it to build the kit again. The kit is
# built under the cache's lock, so that parallel runs wait for one build.
#
# The source packages come through a private apt configuration in the cache:
# deb-src entries derived at run time from this machine's own Debian entries
# (/etc/apt/sources.list and /etc/apt/sources.list.d/*.sources), its own
# package lists and package cache. The machine's apt configuration is read,
# never changed.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

readonly QtSource=qt6-base
readonly QtHostPackage=qt6-base-dev # the host Qt whose tools the cross build uses
readonly UsbHostPackage=libusb-1.0-0-dev
readonly MingwPackage=g++-mingw-w64-x86-64-posix
readonly Triplet=x86_64-w64-mingw32
readonly Toolchain="$repo/cmake/mingw-w64-x86_64.cmake"

# qtbase for Windows: only what Marvik and its tests use (Core, Gui, Widgets,
# Test, the Windows platform plugin and the Windows and Vista styles, with
# accessibility), with zlib, PNG, HarfBuzz and FreeType built in. Every
# other module (Concurrent, Xml, Sql, Network, PrintSupport, DBus, OpenGL)
# and image format is left out: the program shows PNG pictures only. So is
# DirectWrite, and with it Direct2D and its platform plugin (a second copy
# of the Windows one): Qt draws the program's fonts through GDI all the
# same. FreeType stays for the offscreen platform, which the tests draw on.
# Of the widgets, those that neither the window nor its message boxes use
# go too: the graphics view, the MDI area, the calendar, the wizard, the
# undo framework, the ODF writer and the file, colour and font dialogs.
# Debian's source tarball leaves out the tablet (wintab) headers, hence no
# tablet events.
readonly QtOptions=(
    -release -shared -opensource -confirm-license
    -xplatform win32-g++
    -nomake tests -nomake examples
    -no-dbus -no-icu -no-opengl
    -qt-zlib -qt-libpng -qt-pcre -qt-harfbuzz
    -qt-freetype -no-libjpeg -no-gif -no-feature-ico
    -no-feature-concurrent -no-feature-xml -no-feature-sql -no-feature-network
    -no-feature-printsupport -no-feature-tabletevent
    -no-feature-directwrite -no-feature-direct2d
    -no-feature-graphicsview -no-feature-mdiarea -no-feature-calendarwidget
    -no-feature-wizard -no-feature-undoview -no-feature-undostack
    -no-feature-undocommand -no-feature-undogroup -no-feature-textodfwriter
    -no-feature-colordialog -no-feature-fontdialog -no-feature-filedialog
    -no-feature-keysequenceedit -no-feature-splashscreen
)

cache=${MARVIK_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/marvik-windows}
kit="$cache/kit"
jobs=$(nproc)

die() {
    echo "build-windows.sh: $*" >&2
    exit 1
}

# The source package and version behind an installed binary package.
source_of() {
    dpkg-query -W -f='${source:Package} ${source:Version}\n' "$1" 2>/dev/null ||
        die "$1 is not installed (scripts/setup.sh --windows installs it)"
}

# What the kit is built from: the host's Qt and libusb versions (the cross
# build takes the host's Qt tools, which must match), the compiler, and the
# Qt options. A kit with another stamp is built again.
wanted_stamp() {
    echo "qt: $(source_of "$QtHostPackage")"
    echo "libusb: $(source_of "$UsbHostPackage")"
    echo "mingw: $(dpkg-query -W -f='${Version}' "$MingwPackage" 2>/dev/null || echo none)"
    echo "qt options: ${QtOptions[*]}"
}

ready() {
    [[ -f "$kit/stamp" ]] && [[ "$(cat "$kit/stamp")" == "$(wanted_stamp)" ]]
}

# Writes deb-src entries for this machine's Debian entries: deb822 stanzas
# and one-line entries whose suites are this release's (codename, -updates,
# -security) and that are signed with Debian's archive key or name no key.
write_source_list() {
    local codename out=$1
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [[ -n "$codename" ]] || die "/etc/os-release names no release codename"
    : >"$out"
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [[ -f "$f" ]] || continue
        awk -v codename="$codename" '
            function flush() {
                if (uris != "" && suites != "" && enabled != "no" && types ~ /(^| )deb( |$)/ &&
                    (signed == "" || signed ~ /debian-archive-keyring/)) {
                    n = split(suites, s, " "); keep = ""
                    for (i = 1; i <= n; i++)
                        if (s[i] ~ ("^" codename "(-updates|-security)?$")) keep = keep " " s[i]
                    if (keep != "") {
                        print "Types: deb-src"; print "URIs: " uris; print "Suites:" keep
                        print "Components: " comps
                        if (signed != "") print "Signed-By: " signed
                        print ""
                    }
                }
                types = uris = suites = comps = signed = enabled = ""
            }
            /^[ \t]*#/ { next }
            /^[ \t]*$/ { flush(); next }
            {
                key = tolower($1); sub(/:$/, "", key); $1 = ""; sub(/^ +/, "")
                if (key == "types") types = $0
                else if (key == "uris") uris = $0
                else if (key == "suites") suites = $0
                else if (key == "components") comps = $0
                else if (key == "signed-by") signed = $0
                else if (key == "enabled") enabled = tolower($0)
            }
            END { flush() }' "$f" >>"$out"
    done
    if [[ -f /etc/apt/sources.list ]]; then
        # deb [options] URI SUITE COMPONENTS...
        awk -v codename="$codename" '
            $1 != "deb" { next }
            {
                i = 2; opts = ""
                if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) { opts = opts " " $i; i++ } opts = opts " " $i; i++ }
                if (opts != "" && opts ~ /signed-by=/ && opts !~ /debian-archive-keyring/) next
                uri = $i; suite = $(i + 1); comps = ""
                for (j = i + 2; j <= NF; j++) comps = comps " " $j
                if (suite !~ ("^" codename "(-updates|-security)?$")) next
                print "Types: deb-src"; print "URIs: " uri; print "Suites: " suite
                print "Components:" comps; print ""
            }' /etc/apt/sources.list >>"$out"
    fi
    [[ -s "$out" ]] || die "no Debian entries for $codename in /etc/apt to derive source entries from"
}

# apt-get with the private configuration under $cache/apt.
private_apt() {
    local apt="$cache/apt"
    apt-get -q -o Dir::Etc::SourceList=/dev/null \
        -o Dir::Etc::SourceParts="$apt/sources.list.d" \
        -o Dir::State::Lists="$apt/lists" \
        -o Dir::Cache="$apt/cache" \
        "$@" 2>&1 | grep -v 'Download is performed unsandboxed' || true
}

# Downloads and unpacks source package NAME at VERSION (or the newest the
# lists know, when that version is gone from the archive) into $cache/src;
# prints the unpacked folder.
fetch_source() {
    local name=$1 version=$2 src="$cache/src"
    mkdir -p "$src"
    if ! compgen -G "$src/${name}_${version#*:}.dsc" >/dev/null; then
        (cd "$src" && private_apt source --download-only "$name=$version") >&2
        if ! compgen -G "$src/${name}_${version#*:}.dsc" >/dev/null; then
            echo "build-windows.sh: $name $version is not in the archive; taking the newest" >&2
            (cd "$src" && private_apt source --download-only "$name") >&2
        fi
    fi
    local dsc
    dsc=$(compgen -G "$src/${name}_*.dsc" | sort -V | tail -n 1) || die "apt-get source $name failed"
    local dir="$src/$name"
    rm -rf "$dir"
    dpkg-source --no-check -x "$dsc" "$dir" >&2 || die "dpkg-source could not unpack $dsc"
    echo "$dir"
}

build_libusb() {
    local dir=$1 work="$cache/work/libusb"
    rm -rf "$work"
    mkdir -p "$work"
    echo "build-windows.sh: building libusb for Windows"
    (cd "$work" &&
        "$dir/configure" -q --host="$Triplet" --prefix="$kit/libusb" \
            CC="$Triplet-gcc-posix" --disable-static --enable-shared >build.log 2>&1 &&
        make -j"$jobs" >>build.log 2>&1 && rm -rf "$kit/libusb" && make install >>build.log 2>&1) ||
        { tail -n 40 "$work/build.log"; die "the libusb build failed (in $work)"; }
}

build_qt() {
    local dir=$1 work="$cache/work/qtbase"
    rm -rf "$work"
    mkdir -p "$work"
    echo "build-windows.sh: configuring qtbase for Windows"
    (cd "$work" &&
        "$dir/configure" -prefix "$kit/qt" "${QtOptions[@]}" -qt-host-path /usr -- \
            -G Ninja -DCMAKE_TOOLCHAIN_FILE="$Toolchain" -DMARVIK_WINDOWS_KIT_BUILD=ON \
            -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake" \
            >configure.log 2>&1) || { tail -n 40 "$work/configure.log"; die "qtbase's configure failed (in $work)"; }
    echo "build-windows.sh: building qtbase for Windows (-j$jobs)"
    (cd "$work" && cmake --build . --parallel "$jobs" >build.log 2>&1) ||
        { tail -n 40 "$work/build.log"; die "the qtbase build failed (in $work)"; }
    # The earlier kit's Qt goes only now, so that builds that use it go on
    # working while this one is built.
    rm -rf "$kit/qt"
    (cd "$work" && cmake --install . >install.log 2>&1) ||
        { tail -n 20 "$work/install.log"; die "the qtbase install failed (in $work)"; }
    # The build tree is many times the install's size and not needed again.
    rm -rf "$work"
}

build_kit() {
    mkdir -p "$cache"
    (
        flock 9
        ready && exit 0
        command -v "$Triplet-g++-posix" >/dev/null || die "no MinGW-w64 (scripts/setup.sh --windows installs it)"
        local apt="$cache/apt"
        mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial"
        write_source_list "$apt/sources.list.d/debian-src.sources"
        echo "build-windows.sh: reading the source package lists"
        private_apt update -qq
        rm -f "$kit/stamp"
        local qt usb
        read -r _ usb < <(source_of "$UsbHostPackage")
        build_libusb "$(fetch_source "$(source_of "$UsbHostPackage" | cut -d' ' -f1)" "$usb")"
        read -r _ qt < <(source_of "$QtHostPackage")
        build_qt "$(fetch_source "$QtSource" "$qt")"
        rm -rf "$cache/src" "$cache/work"
        wanted_stamp >"$kit/stamp"
        echo "build-windows.sh: the kit is ready in $kit"
    ) 9>"$cache/lock"
}

build_marvik() {
    cd "$repo"
    "$repo/scripts/setup.sh" --windows
    cmake --preset windows
    cmake --build --preset windows --parallel "$jobs"
    cmake --build --preset windows --target marvik-zip
}

command=build
if [[ "${1:-}" =~ ^(kit|ready|path)$ ]]; then
    command=$1
    shift
fi
while (($#)); do
    case $1 in
    --jobs)
        jobs=${2:?--jobs needs a number}
        shift 2
        ;;
    *) die "unknown option $1" ;;
    esac
done

case $command in
ready) ready ;;
path) echo "$kit" ;;
kit) build_kit ;;
build) build_marvik ;;
esac
