#!/usr/bin/env bash
# check_installer.sh INSTALLER BUNDLE WINE_RUN
# Installs Marvik with INSTALLER silently (/S, as a user without
# administrator rights) into a wine prefix of its own, checks that every
# file of the folder BUNDLE is installed alike, that the Start menu entry and
# the uninstaller's entry in the list of programs are there, and that the
# uninstaller (/S) takes all of it away again.
set -euo pipefail
installer=$(realpath "$1")
bundle=$(realpath "$2")
wine_run=$3
source "$(dirname "$0")/../../scripts/wine-lib.sh"

work=$(mktemp -d)
export MARVIK_WINE_PREFIX=$work/prefix
cleanup() {
    end_wine_prefix "$MARVIK_WINE_PREFIX"
    rm -rf "$work"
}
trap cleanup EXIT
readonly Key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Marvik'

timeout 120 "$wine_run" "$(windows_path "$installer")" /S
# The installer's folder, as wine's user profile has it.
target=$(compgen -G "$MARVIK_WINE_PREFIX/drive_c/users/*/AppData/Local/Programs/Marvik" | head -n 1 || true)
[[ -n "$target" ]] || {
    echo "nothing installed under the user's AppData\\Local\\Programs\\Marvik"
    exit 1
}
fail=0
while IFS= read -r file; do
    if ! cmp -s "$bundle/$file" "$target/$file"; then
        echo "not installed alike: $file"
        fail=1
    fi
done < <(cd "$bundle" && find . -type f | sed 's|^\./||')
[[ -f "$target/uninstall.exe" ]] || {
    echo "no uninstaller"
    fail=1
}
menu=$(compgen -G "$MARVIK_WINE_PREFIX/drive_c/users/*/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Marvik.lnk" || true)
[[ -n "$menu" ]] || {
    echo "no Start menu entry"
    fail=1
}
entry=$("$wine_run" reg query "$Key" /v UninstallString 2>&1 || true)
grep -q "uninstall.exe" <<<"$entry" || {
    echo "no entry in the list of programs: $entry"
    fail=1
}

# The uninstaller copies itself away and returns at once: its copy ends
# the work within this deadline.
readonly UninstallDeadlineS=20
timeout 120 "$wine_run" "$(windows_path "$target/uninstall.exe")" /S
for _ in $(seq $((UninstallDeadlineS * 10))); do
    [[ -e "$target" ]] || break
    sleep 0.1
done
if [[ -e "$target" ]]; then
    echo "the uninstaller left: $(cd "$target" && find . | head -n 5)"
    fail=1
fi
if "$wine_run" reg query "$Key" >/dev/null 2>&1; then
    echo "the entry in the list of programs is still there"
    fail=1
fi
exit $fail
