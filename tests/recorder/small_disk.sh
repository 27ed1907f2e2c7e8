#!/bin/sh
# small_disk.sh KIBIBYTES COMMAND [ARGUMENT...]
# Runs COMMAND in a mount namespace of its own with a tmpfs of KIBIBYTES mounted on a fresh
# folder, whose path it finds in QUORVEL_SMALL_DISK: a full disk for the recorder's tests,
# invisible to every other process. Where no namespace may be made it exits with 77, the
# code CTest reports as a skipped test.
size=$1
shift
folder=$(mktemp -d) || exit 1
trap 'rmdir "$folder"' EXIT
for unshare_options in "--mount" "--mount --map-root-user"; do
  # shellcheck disable=SC2086 # the options are two words
  if unshare $unshare_options mount -t tmpfs -o size="${size}k" tmpfs "$folder" 2>/dev/null; then
    # shellcheck disable=SC2086
    unshare $unshare_options sh -c 'mount -t tmpfs -o size="$1k" tmpfs "$2" && QUORVEL_SMALL_DISK="$2" && export QUORVEL_SMALL_DISK && shift 2 && exec "$@"' small_disk "$size" "$folder" "$@"
    exit $?
  fi
done
echo "small_disk.sh: no mount namespace may be made here; the full-disk test is skipped" >&2
exit 77
