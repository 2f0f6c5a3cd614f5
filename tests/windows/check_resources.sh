#!/usr/bin/env bash
# check_resources.sh EXE ICON_EXPORT WINE_RUN VERSION DESCRIPTION COMPANY COPYRIGHT
# Reads the resources of the Windows executable EXE back with icoutils, as
# Windows' Explorer, task bar and program loader read them: the icon
# MAINICON must be one 32 by 32 image of 4 bits (16 colours) whose pixels and
# transparency are the program's picture (as ICON_EXPORT, run under
# WINE_RUN, renders it); the version record must give VERSION (a.b.c.d) as
# file and product version, the language German (0x0407) with code page
# 1252, DESCRIPTION as the file description, COMPANY as the company name and
# COPYRIGHT as the legal copyright; and the application manifest (resource
# type 24, number 1, the one Windows reads when it starts a program) must
# declare Windows 10 and 11 as supported, per-monitor DPI awareness (v2,
# and per monitor for the older readers) and no elevation.
set -euo pipefail
exe=$1
icon_export=$2
wine_run=$3
version=$4
description=$5
company=$6
copyright=$7
source "$(dirname "$0")/../../scripts/wine-lib.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

# ---- The icon ----
if ! wrestool -x --type=group_icon --name=MAINICON "$exe" >"$work/mainicon.ico" ||
    [[ ! -s "$work/mainicon.ico" ]]; then
    echo "no icon resource MAINICON in $exe:"
    wrestool -l "$exe"
    exit 1
fi
listing=$(icotool -l "$work/mainicon.ico")
echo "MAINICON: $listing"
if [[ $(wc -l <<<"$listing") -ne 1 ]] ||
    ! grep -q -- "--width=32 --height=32 --bit-depth=4 --palette-size=16" <<<"$listing"; then
    echo "MAINICON is not one 32x32 image in 16 colours"
    fail=1
fi
icotool -x -o "$work/mainicon.png" "$work/mainicon.ico"
timeout 60 "$wine_run" "$icon_export" "$(windows_path "$work/theme")"
picture=$work/theme/32x32/apps/org.marvik.Marvik.png
[[ -f "$picture" ]] || {
    echo "the icon tool wrote no 32x32 picture"
    exit 1
}
# Every pixel alike, transparency included.
differing=$(compare -metric AE -channel RGBA "$work/mainicon.png" "$picture" null: 2>&1 || true)
if [[ "$differing" != 0 ]]; then
    echo "MAINICON differs from the program's picture in $differing pixels"
    fail=1
fi

# ---- The version record ----
wrestool -x --raw --type=version "$exe" >"$work/version.bin"
python3 - "$work/version.bin" "$version" "$description" "$company" "$copyright" <<'EOF' || fail=1
import struct, sys

data = open(sys.argv[1], "rb").read()
version = tuple(int(part) for part in sys.argv[2].split("."))
# The string values that Explorer's properties show, and what they must be.
expected_strings = {
    "FileDescription": sys.argv[3],
    "CompanyName": sys.argv[4],
    "LegalCopyright": sys.argv[5],
}
ok = True

def fail(message):
    global ok
    print(message)
    ok = False

# VS_FIXEDFILEINFO: signature, structure version, file version (MS, LS),
# product version (MS, LS).
at = data.find(struct.pack("<I", 0xFEEF04BD))
if at < 0:
    fail("no fixed file information in the version record")
else:
    fields = struct.unpack_from("<6I", data, at)
    file_version = (fields[2] >> 16, fields[2] & 0xFFFF, fields[3] >> 16, fields[3] & 0xFFFF)
    product_version = (fields[4] >> 16, fields[4] & 0xFFFF, fields[5] >> 16, fields[5] & 0xFFFF)
    print("file version %s, product version %s" % (file_version, product_version))
    if file_version != version or product_version != version:
        fail("the versions are not %s" % (version,))

def utf16(text):
    return text.encode("utf-16-le")

# The string table of German, code page 1252, with the description.
if utf16("040704E4") not in data and utf16("040704e4") not in data:
    fail("no string table for German (0x0407), code page 1252")
def value_of(key):
    """The value after KEY's name in its version-record entry (aligned to 4), or None."""
    at = data.find(utf16(key))
    if at < 0:
        return None
    at += len(utf16(key)) + 2
    return at + (-at % 4)

for key, expected in expected_strings.items():
    start = value_of(key)
    if start is None:
        fail("no %s" % key)
        continue
    end = start
    while data[end:end + 2] != b"\0\0":
        end += 2
    value = data[start:end].decode("utf-16-le")
    print("%s: %s" % (key, value))
    if value != expected:
        fail("the %s is not '%s'" % (key, expected))
# VarFileInfo\Translation: the language and the code page, as two WORDs.
start = value_of("Translation")
if start is None:
    fail("no Translation")
else:
    language, codepage = struct.unpack_from("<HH", data, start)
    print("Translation: 0x%04X, %d" % (language, codepage))
    if (language, codepage) != (0x0407, 1252):
        fail("the translation is not German (0x0407), code page 1252")
sys.exit(0 if ok else 1)
EOF
# ---- The application manifest ----
if ! wrestool -x --raw --type=24 --name=1 "$exe" >"$work/manifest.xml" ||
    [[ ! -s "$work/manifest.xml" ]]; then
    echo "no application manifest (resource type 24, number 1) in $exe:"
    wrestool -l "$exe"
    exit 1
fi
python3 - "$work/manifest.xml" <<'EOF' || fail=1
import sys
import xml.etree.ElementTree as ElementTree

# What Windows reads, by element (namespace and name): the value it must
# find there, in an attribute or as the element's text.
Windows10And11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
expected = [
    ("{urn:schemas-microsoft-com:compatibility.v1}supportedOS", "Id", Windows10And11),
    ("{http://schemas.microsoft.com/SMI/2016/WindowsSettings}dpiAwareness", None, "PerMonitorV2"),
    ("{http://schemas.microsoft.com/SMI/2005/WindowsSettings}dpiAware", None, "true/pm"),
    ("{urn:schemas-microsoft-com:asm.v3}requestedExecutionLevel", "level", "asInvoker"),
]
try:
    root = ElementTree.parse(sys.argv[1]).getroot()
except ElementTree.ParseError as error:
    print("the manifest is not well-formed XML: %s" % error)
    sys.exit(1)
ok = root.tag == "{urn:schemas-microsoft-com:asm.v1}assembly"
if not ok:
    print("the manifest's root is %s, not an assembly" % root.tag)
for tag, attribute, value in expected:
    found = [(element.get(attribute) if attribute else (element.text or "").strip())
             for element in root.iter(tag)]
    print("%s%s: %s" % (tag.split("}")[1], "@" + attribute if attribute else "", found))
    if value not in found:
        print("the manifest does not give %s" % value)
        ok = False
sys.exit(0 if ok else 1)
EOF
exit $fail
