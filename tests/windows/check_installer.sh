#!/usr/bin/env bash
# check_installer.sh INSTALLER BUNDLE WINE_RUN MODE [NSI LISTS_SCRIPT]
# Installs Marvik with INSTALLER silently (/S, as a user without
# administrator rights) into a wine prefix of its own and checks, in every
# mode, that every file of the folder BUNDLE is installed alike, with the
# Start menu entry and the uninstaller's entry in the list of programs, and
# that the uninstaller (/S) takes exactly those away again.
#
# MODE "user-files": installed (/D=) into a folder that already holds the
# user's notes.txt and sub\data.csv; both survive the uninstall, alike, and
# nothing else is left there.
# MODE "running": with the installed marvik.exe running, installing again
# and uninstalling end with a non-zero exit status and change nothing; once
# it is closed, the uninstaller removes the folder that the installer made.
# MODE "upgrade": an earlier version (made here from a copy of BUNDLE with
# NSI, the installer's script, with one more file and folder, whose lists
# LISTS_SCRIPT writes) installed into a folder of the user's choice, the
# user's notes.txt beside it; INSTALLER then upgrades it in that folder:
# the earlier files that this version has no more are gone, the user's file
# stays, and the list of programs has one entry, of this version.
set -euo pipefail
installer=$(realpath "$1")
bundle=$(realpath "$2")
wine_run=$3
mode=$4
source "$(dirname "$0")/../../scripts/wine-lib.sh"

work=$(mktemp -d)
export MARVIK_WINE_PREFIX=$work/prefix
program=""
cleanup() {
    [[ -n "$program" ]] && kill "$program" 2>/dev/null || true
    end_wine_prefix "$MARVIK_WINE_PREFIX"
    rm -rf "$work"
}
trap cleanup EXIT
readonly Key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Marvik'
readonly ChangedNothing=2  # the installer's exit status when it changed nothing
readonly InstallDeadlineS=120
readonly UninstallDeadlineS=60 # the uninstaller's copy of itself ends the work
readonly StartDeadlineS=60     # marvik.exe's start under wine
fail=0

# The prefix made, so that its folders exist before the user's files go in.
timeout "$InstallDeadlineS" "$wine_run" cmd /c exit
drive=$MARVIK_WINE_PREFIX/drive_c
default_target=$(compgen -G "$drive/users/*/AppData/Local" | head -n 1)/Programs/Marvik
chosen_target=$drive/Bench/Marvik # a folder of the user's choice, C:\Bench\Marvik
readonly ChosenWindowsPath='C:\Bench\Marvik'

# Runs an installer or uninstaller (Windows path and arguments); prints its
# exit status.
run_setup() {
    local status=0
    timeout "$InstallDeadlineS" "$wine_run" "$@" >>"$work/setup.log" 2>&1 || status=$?
    echo "$status"
}

registry_value() {
    "$wine_run" reg query "$Key" /v "$1" 2>/dev/null | sed -n "s/^ *$1 *REG_[A-Z_]* *//p" | tr -d '\r'
}

# The files of a folder, one relative path a line, sorted.
files_of() {
    (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
}

# Checks that folder $1 holds every file of BUNDLE alike, the uninstaller,
# the Start menu entry and the entry in the list of programs at $1.
check_installed() {
    local target=$1 file
    while IFS= read -r file; do
        if ! cmp -s "$bundle/$file" "$target/$file"; then
            echo "not installed alike: $file"
            fail=1
        fi
    done < <(files_of "$bundle")
    [[ -f "$target/uninstall.exe" ]] || {
        echo "no uninstaller in $target"
        fail=1
    }
    compgen -G "$drive/users/*/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Marvik.lnk" \
        >/dev/null || {
        echo "no Start menu entry"
        fail=1
    }
    local uninstall
    uninstall=$(registry_value UninstallString)
    [[ "$uninstall" == *uninstall.exe* ]] || {
        echo "no entry in the list of programs: '$uninstall'"
        fail=1
    }
}

# Uninstalls from folder $1 as the list of programs does (/S); the
# uninstaller copies itself away and returns at once, and its copy deletes
# its own original next to last, before the folder.
uninstall_from() {
    local target=$1 status
    status=$(run_setup "$(windows_path "$target/uninstall.exe")" /S)
    [[ "$status" == 0 ]] || {
        echo "the uninstaller's start failed with status $status"
        fail=1
    }
    for _ in $(seq $((UninstallDeadlineS * 10))); do
        [[ -e "$target/uninstall.exe" ]] || break
        sleep 0.1
    done
    [[ ! -e "$target/uninstall.exe" ]] || {
        echo "the uninstaller did not end within ${UninstallDeadlineS} s"
        fail=1
    }
}

# Checks that nothing of Marvik is left: in folder $1 exactly the files
# listed in $2 (none: the folder is gone too), no Start menu entry, no entry
# in the list of programs.
check_uninstalled() {
    local target=$1 left=$2 found
    if [[ -z "$left" ]]; then
        for _ in $(seq $((UninstallDeadlineS * 10))); do
            [[ -e "$target" ]] || break
            sleep 0.1
        done
        [[ ! -e "$target" ]] || {
            echo "the uninstaller left: $(cd "$target" && find . | head -n 5 | tr '\n' ' ')"
            fail=1
        }
    elif [[ ! -d "$target" ]]; then
        echo "the uninstaller removed the folder, with the user's files in it"
        fail=1
    else
        found=$(files_of "$target")
        [[ "$found" == "$left" ]] || {
            echo "the folder holds, after the uninstall:"
            echo "$found"
            echo "instead of only:"
            echo "$left"
            fail=1
        }
    fi
    ! compgen -G "$drive/users/*/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Marvik.lnk" \
        >/dev/null || {
        echo "the Start menu entry is still there"
        fail=1
    }
    ! "$wine_run" reg query "$Key" >/dev/null 2>&1 || {
        echo "the entry in the list of programs is still there"
        fail=1
    }
}

# The user's own files: notes.txt and sub\data.csv, in folder $1.
put_user_files() {
    mkdir -p "$1/sub"
    printf 'bench 3: output 2 sticks\r\n' >"$1/notes.txt"
    printf 'time,a1,a2,a3\r\n0,12,200,255\r\n' >"$1/sub/data.csv"
    cp "$1/notes.txt" "$work/notes.txt"
    cp "$1/sub/data.csv" "$work/data.csv"
}
check_user_files() {
    cmp -s "$work/notes.txt" "$1/notes.txt" || {
        echo "the user's notes.txt is lost or changed"
        fail=1
    }
    if [[ -e "$work/data.csv" ]]; then
        cmp -s "$work/data.csv" "$1/sub/data.csv" || {
            echo "the user's sub\\data.csv is lost or changed"
            fail=1
        }
    fi
}

user_files() {
    put_user_files "$chosen_target"
    local status
    status=$(run_setup "$(windows_path "$installer")" /S "/D=$ChosenWindowsPath")
    [[ "$status" == 0 ]] || {
        echo "the install failed with status $status"
        exit 1
    }
    check_installed "$chosen_target"
    uninstall_from "$chosen_target"
    check_uninstalled "$chosen_target" "$(printf 'notes.txt\nsub/data.csv')"
    check_user_files "$chosen_target"
}

running() {
    local status
    status=$(run_setup "$(windows_path "$installer")" /S)
    [[ "$status" == 0 ]] || {
        echo "the install failed with status $status"
        exit 1
    }
    check_installed "$default_target"
    # marvik.exe, installed, running (on Qt's minimal platform: it needs no display for
    # that); it has loaded its DLLs once it says that it found no board.
    QT_QPA_PLATFORM=minimal QT_LOGGING_RULES="marvik.board=true" \
        "$wine_run" "$(windows_path "$default_target/marvik.exe")" >"$work/program.log" 2>&1 &
    program=$!
    for _ in $(seq $((StartDeadlineS * 10))); do
        grep -q "marvik.board:" "$work/program.log" && break
        kill -0 "$program" 2>/dev/null || break
        sleep 0.1
    done
    grep -q "marvik.board:" "$work/program.log" || {
        echo "marvik.exe did not start within ${StartDeadlineS} s; it wrote:"
        cat "$work/program.log"
        exit 1
    }
    # A mark that an install which went ahead would overwrite.
    local version
    version=$(registry_value DisplayVersion)
    "$wine_run" reg add "$Key" /v DisplayVersion /d marked /f >/dev/null 2>&1

    # Installing again, and uninstalling in place (_?=, so that its exit
    # status is its own), while it runs.
    status=$(run_setup "$(windows_path "$installer")" /S)
    [[ "$status" == "$ChangedNothing" ]] || {
        echo "installing while marvik.exe runs ended with status $status, not $ChangedNothing"
        fail=1
    }
    [[ "$(registry_value DisplayVersion)" == marked ]] || {
        echo "installing while marvik.exe runs went ahead"
        fail=1
    }
    status=$(run_setup "$(windows_path "$default_target/uninstall.exe")" /S \
        "_?=$(windows_path "$default_target")")
    [[ "$status" == "$ChangedNothing" ]] || {
        echo "uninstalling while marvik.exe runs ended with status $status, not $ChangedNothing"
        fail=1
    }
    "$wine_run" reg add "$Key" /v DisplayVersion /d "$version" /f >/dev/null 2>&1
    check_installed "$default_target"

    # Closed, it goes as usual, and the folder that the installer made with it.
    "$wine_run" taskkill /f /im marvik.exe >/dev/null 2>&1 || true
    for _ in $(seq $((StartDeadlineS * 10))); do
        kill -0 "$program" 2>/dev/null || break
        sleep 0.1
    done
    ! kill -0 "$program" 2>/dev/null || {
        echo "marvik.exe did not end"
        exit 1
    }
    program=""
    uninstall_from "$default_target"
    check_uninstalled "$default_target" ""
}

upgrade() {
    local nsi=$1 lists=$2 status
    local earlier=$work/marvik-earlier
    cp -a "$bundle" "$earlier"
    # What the earlier version had and this one has not.
    printf 'gone\n' >"$earlier/obsolete.txt"
    mkdir -p "$earlier/imageformats"
    printf 'gone\n' >"$earlier/imageformats/qold.dll"
    cmake -DBUNDLE="$earlier" -P "$lists"
    makensis -V2 -X"SetCompressor /FINAL zlib" -DVERSION=0.9.0.0 -DBUNDLE="$earlier" \
        -DOUT_FILE="$work/earlier-setup.exe" "$nsi" >"$work/makensis.log" 2>&1 || {
        cat "$work/makensis.log"
        exit 1
    }
    status=$(run_setup "$(windows_path "$work/earlier-setup.exe")" /S "/D=$ChosenWindowsPath")
    [[ "$status" == 0 && -f "$chosen_target/obsolete.txt" ]] || {
        echo "the earlier version's install failed with status $status"
        exit 1
    }
    printf 'bench 3: output 2 sticks\r\n' >"$chosen_target/notes.txt"
    cp "$chosen_target/notes.txt" "$work/notes.txt"

    # The upgrade, with no folder given: the earlier one's.
    status=$(run_setup "$(windows_path "$installer")" /S)
    [[ "$status" == 0 ]] || {
        echo "the upgrade failed with status $status"
        fail=1
    }
    check_installed "$chosen_target"
    [[ ! -e "$default_target" ]] || {
        echo "the upgrade went to $default_target, not to the earlier install's folder"
        fail=1
    }
    local expected
    expected=$( (files_of "$bundle" && printf 'notes.txt\nuninstall.exe\n') | LC_ALL=C sort)
    [[ "$(files_of "$chosen_target")" == "$expected" ]] || {
        echo "after the upgrade the folder holds:"
        files_of "$chosen_target"
        fail=1
    }
    [[ ! -e "$chosen_target/imageformats" ]] || {
        echo "the earlier version's folder imageformats is still there"
        fail=1
    }
    local version
    version=$(registry_value DisplayVersion)
    [[ "$version" != 0.9.0.0 && -n "$version" ]] || {
        echo "the list of programs names version '$version' after the upgrade"
        fail=1
    }
    rm -f "$work/data.csv"
    check_user_files "$chosen_target"
    uninstall_from "$chosen_target"
    check_uninstalled "$chosen_target" "notes.txt"
}

case $mode in
user-files) user_files ;;
running) running ;;
upgrade) upgrade "$(realpath "$5")" "$(realpath "$6")" ;;
*)
    echo "unknown mode $mode"
    exit 2
    ;;
esac
((fail)) && cat "$work/setup.log"
exit $fail
