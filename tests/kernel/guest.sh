#!/usr/bin/env bash
# The guest kit: runs one command of this machine inside a Linux guest whose
# USB stack is the real kernel's, with a dummy host and device controller
# (dummy_hcd) pair to plug a board gadget into. Debian's own kernel boots
# under qemu (TCG: no KVM needed) through its PVH entry; the host's root is the
# read-only lower layer of the guest's root, with a tmpfs on top, so the
# guest runs this machine's build, Qt and Xvfb unchanged and may write
# anywhere. The guest has fresh, empty /tmp, /run and /dev/shm of its own;
# the current directory, COMMAND's folder and the folders given with --see
# are visible at their own paths even there (writable, the writes
# discarded), so that a checkout or build under /tmp runs as anywhere else.
# Folders given with --share are the host's own in the guest, at the same
# path and writable: that is how results come back.
#
#   tests/kernel/guest.sh fetch
#       downloads Debian's kernel package into the cache (scripts/setup.sh
#       --kernel does this); needs the package lists, not root. The cache
#       is $MARVIK_GUEST_CACHE or ~/.cache/marvik-guest; remove it to take
#       a newer kernel
#   tests/kernel/guest.sh ready
#       exits 0 when the cache holds a kernel
#   tests/kernel/guest.sh [options] [--] COMMAND [ARGS...]
#       boots, loads the modules, runs COMMAND as root in the guest in the
#       current directory, prints its output, powers off, and exits with
#       COMMAND's exit status
#
# Options:
#   --timeout S    COMMAND's time limit in the guest (default 600 s); the
#                  whole boot is bounded by S plus BootLimitS
#   --share DIR    DIR is writable in the guest at its own path (repeatable)
#   --see DIR      DIR is visible in the guest at its own path, also under
#                  /tmp, /run or /dev/shm (repeatable)
#   --env NAME=VAL set in COMMAND's environment (repeatable)
#   --udev         start the host's systemd-udevd in the guest first
#   --cpus N       guest processors (default 2), --memory MiB (default 2048)
#   --keep DIR     keep the console log and the guest's kernel log in DIR
#
# Exit status: COMMAND's; 124 when it ran out of time; 125 when the kit
# could not boot the guest or lost it (the console log's tail is printed);
# 77 when the kit is not set up here and CI is not "true" (a skip).
set -euo pipefail

readonly KitSkip=77
readonly KitFailed=125
readonly TimedOut=124
readonly BootLimitS=120 # boot, module loading and power-off under TCG, with room
readonly KernelPackage=linux-image-amd64

# Modules the guest loads, in this order; their dependencies come first by
# themselves. virtio and 9p bring the host's root, overlay the writable layer,
# dummy_hcd the USB host and device controllers, libcomposite and usb_f_fs
# the gadget's configfs and FunctionFS, usbmon what went over the wire.
readonly Modules=(virtio_pci 9pnet_virtio 9p overlay configfs dummy_hcd libcomposite usb_f_fs usbmon)

cache=${MARVIK_GUEST_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/marvik-guest}

die() {
    echo "guest.sh: $*" >&2
    exit "$KitFailed"
}

not_set_up() {
    echo "guest.sh: $*" >&2
    if [[ "${CI:-}" == "true" ]]; then
        exit "$KitFailed"
    fi
    echo "guest.sh: skipped; scripts/setup.sh --kernel sets the kit up" >&2
    exit "$KitSkip"
}

# The real image package behind the metapackage, e.g. linux-image-6.1.0-59-amd64.
image_package() {
    apt-cache depends "$KernelPackage" 2>/dev/null |
        sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p;T;q'
}

# True when the cache holds a kernel package.
ready() {
    [[ -f "$cache/package" ]] && compgen -G "$cache/$(cat "$cache/package")_*.deb" >/dev/null
}

fetch() {
    mkdir -p "$cache"
    # The kit keeps the kernel it has: the tests' figures stay comparable.
    # Remove the cache folder to take a newer one.
    ready && return 0
    local package
    package=$(image_package)
    [[ -n "$package" ]] || die "apt-cache knows no $KernelPackage (run apt-get update)"
    (
        flock 9
        if ! ls "$cache/$package"_*.deb >/dev/null 2>&1; then
            echo "guest.sh: downloading $package into $cache"
            (cd "$cache" && apt-get download -q "$package" 2>&1 | grep -v '^W: Download is performed unsandboxed' || true)
        fi
        ls "$cache/$package"_*.deb >/dev/null 2>&1 || die "apt-get download $package failed"
        echo "$package" >"$cache/package"
    ) 9>"$cache/lock"
}

# Unpacks the kernel package (not installing it), extracts the ELF vmlinux
# from the bzImage and lists the modules; once per package, under the lock.
prepare_kernel() {
    local package deb dir
    [[ -f "$cache/package" ]] || not_set_up "no kernel in $cache"
    package=$(cat "$cache/package")
    deb=$(compgen -G "$cache/${package}_*.deb" | sed -n 1p || true)
    [[ -n "$deb" ]] || not_set_up "no $package package in $cache"
    dir="$cache/${package#linux-image-}"
    (
        flock 9
        if [[ ! -f "$dir/ready" ]]; then
            rm -rf "$dir"
            mkdir -p "$dir"
            dpkg-deb -x "$deb" "$dir/root"
            local version vmlinuz offset
            version=$(ls "$dir/root/lib/modules")
            vmlinuz="$dir/root/boot/vmlinuz-$version"
            # The compressed image decompresses itself for about 9 s under
            # TCG; the PVH entry of the plain ELF skips that.
            offset=$(LC_ALL=C grep -m 1 -obUaP '\xfd7zXZ\x00' "$vmlinuz" | cut -d: -f1)
            [[ -n "$offset" ]] || die "no xz payload in $vmlinuz"
            # xz stops after its stream and leaves tail writing to a closed
            # pipe: xz's status alone counts.
            (set +o pipefail; tail -c "+$((offset + 1))" "$vmlinuz" | xz -dc --single-stream >"$dir/vmlinux")
            busybox depmod -b "$dir/root" "$version"
            echo "$version" >"$dir/version"
            touch "$dir/ready"
        fi
    ) 9>"$cache/lock"
    kernel_dir=$dir
}

# Post-order over modules.dep: every dependency before what needs it.
declare -A loaded=()
module_order=()
add_module() {
    local path=$1 dep
    [[ -n "${loaded[$path]:-}" ]] && return
    loaded[$path]=1
    for dep in $(sed -n "s|^$path: *||p" "$modules_dep"); do
        add_module "$dep"
    done
    module_order+=("$path")
}

# The guest's first process: shell builtins and the static busybox only,
# since every exec of a dynamic program costs 0.1 to 0.3 s under TCG.
write_init() {
    cat <<'EOF'
#!/bin/busybox sh
export PATH=/bin
busybox mount -t proc proc /proc
busybox mount -t sysfs sysfs /sys
busybox mount -t devtmpfs devtmpfs /dev
for m in $(busybox cat /modules.order); do
    busybox insmod "/$m" || echo "init: insmod $m failed"
done
busybox mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=512000,cache=loose hostroot /lower ||
    { echo "init: no host root"; busybox poweroff -f; }
busybox mount -t tmpfs -o mode=0755 tmpfs /upper
busybox mkdir -p /upper/data /upper/work
busybox mount -t overlay overlay -o lowerdir=/lower,upperdir=/upper/data,workdir=/upper/work /newroot
for d in proc sys dev tmp run; do busybox mkdir -p /newroot/$d; done
busybox mount -t proc proc /newroot/proc
busybox mount -t sysfs sysfs /newroot/sys
busybox mount -t devtmpfs devtmpfs /newroot/dev
busybox mkdir -p /newroot/dev/pts /newroot/dev/shm
busybox mount -t devpts devpts /newroot/dev/pts
busybox mount -t tmpfs -o mode=1777 tmpfs /newroot/dev/shm
busybox mount -t tmpfs -o mode=1777 tmpfs /newroot/tmp
busybox mount -t tmpfs -o mode=0755 tmpfs /newroot/run
# The folders to see that the fresh ones above hide, from the host's root,
# writable with their own upper layer.
i=0
for path in $(busybox cat /sees); do
    busybox mkdir -p "/newroot$path" "/upper/see$i/data" "/upper/see$i/work"
    busybox mount -t overlay overlay \
        -o "lowerdir=/lower$path,upperdir=/upper/see$i/data,workdir=/upper/see$i/work" \
        "/newroot$path" || echo "init: $path not visible"
    i=$((i + 1))
done
busybox mount -t configfs configfs /newroot/sys/kernel/config
busybox mount -t debugfs debugfs /newroot/sys/kernel/debug 2>/dev/null
i=0
for path in $(busybox cat /shares); do
    busybox mkdir -p "/newroot$path"
    busybox mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 "share$i" "/newroot$path" ||
        echo "init: share $path not mounted"
    i=$((i + 1))
done
busybox mkdir -p /newroot/run/marvik-kit
busybox mount -t 9p -o trans=virtio,version=9p2000.L kit /newroot/run/marvik-kit
# The host's root becomes the root, as on a booted system (systemd's tools
# refuse some requests inside a chroot); the second stage runs there as the
# first process.
exec busybox switch_root /newroot "$(busybox cat /busybox)" sh /run/marvik-kit/stage2
echo "init: switch_root failed"
EOF
}

# The second stage, on the host's root: COMMAND with its time limit, its
# status and the kernel's log back to the kit, power-off.
write_stage2() {
    echo "limit=$timeout_s"
    cat <<'EOF'
kit=/run/marvik-kit
busybox timeout -s KILL "$limit" /bin/bash "$kit/command.sh" >"$kit/output" 2>&1 </dev/null
echo $? >"$kit/status"
busybox dmesg >"$kit/dmesg"
busybox sync
busybox umount "$kit"
busybox poweroff -f
EOF
}

# COMMAND's script in the guest: its environment, udevd where asked, then
# COMMAND itself in the caller's directory.
write_command() {
    echo 'export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8'
    echo 'export MARVIK_GUEST=1'
    local e
    for e in "${envs[@]}"; do
        printf 'export %q\n' "$e"
    done
    if ((udev)); then
        # Without udevd the device nodes stay root's alone and libusb sees no
        # hotplug; the host's udevd applies the host's rules in the guest.
        echo '/lib/systemd/systemd-udevd --daemon --resolve-names=never >/dev/null 2>&1 || echo "guest: udevd did not start"'
        echo 'udevadm trigger --action=add >/dev/null 2>&1; udevadm settle --timeout=30'
    fi
    printf 'cd %q || exit 125\n' "$PWD"
    printf 'exec'
    printf ' %q' "${command[@]}"
    printf '\n'
}

case "${1:-}" in
fetch) fetch; exit 0 ;;
ready) ready; exit ;;
esac

timeout_s=600
shares=()
sees=()
envs=()
udev=0
cpus=2
memory=2048
keep=""
while (($#)); do
    case "$1" in
    --timeout) timeout_s=$2; shift 2 ;;
    --share) shares+=("$(realpath "$2")"); shift 2 ;;
    --see) sees+=("$(realpath "$2")"); shift 2 ;;
    --env) envs+=("$2"); shift 2 ;;
    --udev) udev=1; shift ;;
    --cpus) cpus=$2; shift 2 ;;
    --memory) memory=$2; shift 2 ;;
    --keep) keep=$(realpath -m "$2"); shift 2 ;;
    --) shift; break ;;
    -*) die "unknown option $1" ;;
    *) break ;;
    esac
done
(($#)) || die "no command given"
command=("$@")
# The current directory and COMMAND's folder are always seen.
sees+=("$(realpath "$PWD")")
if [[ "${command[0]}" == */* ]]; then
    sees+=("$(dirname "$(realpath "${command[0]}")")")
fi

command -v qemu-system-x86_64 >/dev/null || not_set_up "qemu-system-x86_64 is not installed"
command -v busybox >/dev/null || not_set_up "busybox is not installed"
prepare_kernel
version=$(cat "$kernel_dir/version")
modules_root="$kernel_dir/root/lib/modules/$version"
modules_dep="$modules_root/modules.dep"

work=$(mktemp -d "${TMPDIR:-/tmp}/marvik-guest.XXXXXX")
qemu_pid=""
tail_pid=""
cleanup() {
    local pid
    for pid in "$qemu_pid" "$tail_pid"; do
        if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then
            kill -KILL "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The initramfs: busybox, the modules in load order, the init.
initrd="$work/initrd"
mkdir -p "$initrd"/{bin,proc,sys,dev,lower,upper,newroot}
cp "$(command -v busybox)" "$initrd/bin/busybox"
for m in "${Modules[@]}"; do
    path=$(grep -m 1 -E "(^|/)${m//_/[-_]}\.ko:" "$modules_dep" | cut -d: -f1) ||
        die "no module $m in $version"
    add_module "$path"
done
for path in "${module_order[@]}"; do
    mkdir -p "$initrd/$(dirname "$path")"
    cp "$modules_root/$path" "$initrd/$path"
done
printf '%s\n' "${module_order[@]}" >"$initrd/modules.order"
printf '%s\n' "${shares[@]}" >"$initrd/shares"
# Only what a fresh folder of the guest hides needs mounting; a parent
# before what lies in it.
for path in "${sees[@]}"; do
    case "$path" in
    /tmp/?* | /run/?* | /dev/shm/?*) echo "$path" ;;
    esac
done | sort -u >"$initrd/sees"
command -v busybox >"$initrd/busybox"
write_init >"$initrd/init"
chmod +x "$initrd/init"
(cd "$initrd" && find . | cpio -o -H newc --quiet) >"$work/initrd.cpio"

mkdir -p "$work/kit"
write_command >"$work/kit/command.sh"
write_stage2 >"$work/kit/stage2"

share_args=()
i=0
for path in "${shares[@]}"; do
    share_args+=(-virtfs "local,path=$path,mount_tag=share$i,security_model=none,multidevs=remap")
    i=$((i + 1))
done

# TCG on q35 (microvm does not boot this kernel under TCG); nothing but the
# two 9p devices and a serial console. (The commas are qemu's own option
# syntax, not array separators.)
# shellcheck disable=SC2054
qemu=(qemu-system-x86_64 -machine q35 -accel tcg,thread=multi -cpu max -smp "$cpus" -m "$memory"
    -nodefaults -no-user-config -display none -no-reboot -monitor none
    -serial "file:$work/console.log"
    -kernel "$kernel_dir/vmlinux" -initrd "$work/initrd.cpio"
    -append "console=ttyS0 panic=-1 quiet loglevel=4 rdinit=/init"
    -virtfs "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap"
    -virtfs "local,path=$work/kit,mount_tag=kit,security_model=none"
    "${share_args[@]}")

"${qemu[@]}" </dev/null >"$work/qemu.log" 2>&1 &
qemu_pid=$!
# COMMAND's output as it comes (the share is uncached), not only at the end.
: >"$work/kit/output"
tail -n +1 -f --pid="$qemu_pid" "$work/kit/output" &
tail_pid=$!
limit=$((timeout_s + BootLimitS))
waited=0
while kill -0 "$qemu_pid" 2>/dev/null; do
    if ((waited >= limit * 10)); then
        echo "guest.sh: the guest did not power off within ${limit} s; stopped" >&2
        kill -KILL "$qemu_pid" 2>/dev/null || true
        break
    fi
    sleep 0.1
    waited=$((waited + 1))
done
wait "$qemu_pid" 2>/dev/null || true
qemu_pid=""
# tail ends by itself once qemu is gone, after its last read.
wait "$tail_pid" 2>/dev/null || true
tail_pid=""

if [[ -n "$keep" ]]; then
    mkdir -p "$keep"
    cp "$work/console.log" "$keep/console.log" 2>/dev/null || true
    cp "$work/kit/dmesg" "$keep/dmesg" 2>/dev/null || true
fi
if [[ ! -f "$work/kit/status" ]]; then
    echo "guest.sh: the guest ended without COMMAND's status; qemu said:" >&2
    tail -n 20 "$work/qemu.log" >&2 || true
    echo "guest.sh: the console's last lines:" >&2
    tail -n 40 "$work/console.log" >&2 || true
    exit "$KitFailed"
fi
status=$(cat "$work/kit/status")
if ((status == 137)); then
    echo "guest.sh: COMMAND ran out of its ${timeout_s} s in the guest; the kernel's last lines:" >&2
    tail -n 30 "$work/kit/dmesg" >&2 || true
    exit "$TimedOut"
fi
exit "$status"
