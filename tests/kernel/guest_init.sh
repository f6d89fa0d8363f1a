#!/bin/busybox sh
# /init of the throw-away test guests. Loads the drivers, mounts the host's job
# folder (9p tag "job"), runs the cases listed in /job/cases and powers off.
# Everything a case leaves is copied to /job/out/<case>/ for the host to judge.
#
# /job/guest.conf sets:
#   DRIVE=1  a drive is attached (wait for /dev/sr0), 0 none
#   WINE=1   the host's root comes in read-only as 9p tag "host"; Wine cases
#            run chrooted into it with the prefix /job/wineprefix in a tmpfs,
#            the job folder on /mnt and the settings of /job/wine.env
# /job/cases has one case a line: ID|USER|COMMAND, COMMAND run by USER's
# shell in the case's own empty folder, standard input empty.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev

say() { echo "guest: [$(cut -d" " -f1 /proc/uptime)] $*"; }
stop() {
    sync
    umount /job 2>/dev/null
    poweroff -f
}

while read -r m; do
    insmod "/lib/modules/$m" || say "insmod $m failed"
done </lib/modules/load.order

mkdir -p /job
if ! mount -t 9p -o trans=virtio,version=9p2000.L,msize=524288 job /job; then
    say "cannot mount the job folder"
    stop
fi
. /job/guest.conf

if [ "$DRIVE" = 1 ]; then
    # The buses probe asynchronously (USB the slowest); a bound, not a timing.
    n=0
    while [ ! -b /dev/sr0 ] && [ $n -lt 1200 ]; do
        sleep 0.1
        n=$((n + 1))
    done
    if [ ! -b /dev/sr0 ]; then
        say "no /dev/sr0 appeared"
        ls -l /dev >/job/dev.txt
        stop
    fi
fi
# As udev would leave them: group cdrom may read and write the drives.
for d in /dev/sr* /dev/sg*; do
    [ -e "$d" ] || continue
    chgrp cdrom "$d"
    chmod 0660 "$d"
done
ls -l /dev/sr* /dev/sg* >/job/devices.txt 2>&1
lsscsi >>/job/devices.txt 2>&1
# The drivers from sr0 up to its PCI function, to show which bus it is on.
if [ -e /sys/block/sr0/device ]; then
    p=$(readlink -f /sys/block/sr0/device)
    while [ "$p" != / ] && [ -n "$p" ]; do
        [ -e "$p/driver" ] && basename "$(readlink "$p/driver")"
        p=${p%/*}
    done >/job/drivers.txt
fi

rip=/rip
if [ "$WINE" = 1 ]; then
    mkdir -p /host
    mount -t 9p -o trans=virtio,version=9p2000.L,msize=524288,ro host /host || {
        say "cannot mount the host's root"
        stop
    }
    mount -t tmpfs tmp /host/tmp
    mount -t proc proc /host/proc
    mount -t sysfs sys /host/sys
    mount -t devtmpfs dev /host/dev
    mkdir -p /host/dev/shm
    mount -t tmpfs shm /host/dev/shm
    mount -o bind /job /host/mnt
    cp -a /job/wineprefix /host/tmp/wineprefix
    mkdir -p /host/tmp/cdrom
    rip=/host/tmp/rip
    # One server and its services for all cases, started apart from them so
    # that no case's output stays open in a service process.
    chroot /host /bin/sh -c '. /mnt/wine.env && wineserver -p && wineboot' \
        </dev/null >/job/wineboot.txt 2>&1 || say "wineboot failed"
fi
mkdir -p /job/out "$rip"
chmod 0755 "$rip"

while IFS='|' read -r id user command; do
    [ -n "$id" ] || continue
    say "case $id"
    mkdir -p "$rip/$id"
    chown "$user:" "$rip/$id"
    su -s /bin/sh "$user" -c id >"$rip/$id.id" 2>&1
    (cd "$rip/$id" && su -s /bin/sh "$user" -c "$command" \
        </dev/null >"$rip/$id.out" 2>&1)
    echo $? >"$rip/$id.rc"
    mkdir -p "/job/out/$id"
    cp -r "$rip/$id/." "/job/out/$id/"
    cp "$rip/$id.out" "$rip/$id.rc" "$rip/$id.id" /job/out/ 2>/dev/null
    rm -rf "${rip:?}/$id"
    say "case $id done, exit code $(cat "$rip/$id.rc")"
done </job/cases
say "all cases done"
[ "$WINE" = 1 ] && chroot /host /bin/sh -c '. /mnt/wine.env && wineserver -k' >/dev/null 2>&1
stop
