#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# same_as_linux.sh LINUX_CLI CORPUS EXTENSION RUNNER... WINDOWS_CLI
# Marks every file of a public suite whose name ends in .EXTENSION (bmp, png) twice, with
# the Linux build and with the Windows build (RUNNER is wine with its prefix), each on a
# copy of its own, and requires the same exit status, the same output and messages, and
# the same files byte for byte: every marked image, every backup, and nothing else. A PNG's
# tIME is the time of its marking, which the two runs cannot share: its seven bytes and
# its CRC are left out of the comparison, and only there. The suite's PNG files are small;
# two large ones made here go with them, so that the data written in pieces on several
# threads is compared too. Exit 77 (skip) where the suite or the Linux build is absent.
set -uo pipefail

linux_cli=$1 corpus=$2 extension=$3
shift 3
windows=("$@")

if [[ ! -d "$corpus" ]]; then echo "skip: no suite at $corpus"; exit 77; fi
if [[ ! -x "$linux_cli" ]]; then echo "skip: no Linux build at '$linux_cli' (build the release preset)"; exit 77; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$corpus"
mapfile -t files < <(find . -name "*.$extension" -type f -printf '%P\n' | LC_ALL=C sort)
for side in linux windows; do
  mkdir -p "$work/$side"
  cp --parents "${files[@]}" "$work/$side/"
  # The suite's files are read-only; ordinary files a user marks are not.
  chmod -R u+w "$work/$side"
done

if [[ $extension == png ]]; then
  # 800 x 600 RGB at level 6 and 640 x 480 RGBA at 16 bits and level 1: over a MiB of
  # rows each, the size from which the data is compressed in pieces.
  python3 - "$work/linux/large" <<'PY'
import pathlib, struct, sys, zlib
folder = pathlib.Path(sys.argv[1])
folder.mkdir()
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
def png(name, width, height, depth, colour, level, sample):
    channels = {2: 3, 6: 4}[colour]
    raw = bytearray()
    for y in range(height):
        raw.append(y % 5)  # every filter type, as a file of another program's has
        for x in range(width):
            for c in range(channels):
                raw += sample(x, y, c).to_bytes(depth // 8, "big")
    head = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)
    (folder / name).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"tEXt", b"Comment\0made for the test") +
                                chunk(b"IDAT", zlib.compress(bytes(raw), level)) + chunk(b"IEND", b""))
png("photo.png", 800, 600, 8, 2, 6, lambda x, y, c: (x * 7 + y * 3 * (c + 1) + (x * y >> 5)) & 0xFF)
png("deep.png", 640, 480, 16, 6, 1, lambda x, y, c: (x * 97 + y * 31 + c * 4099 + (x ^ y) * 13) & 0xFFFF)
PY
  cp -r "$work/linux/large" "$work/windows/"
  files+=(large/deep.png large/photo.png)
fi

cd "$work/linux"
echo "marking ${#files[@]} files with each build"
# Both in English: the Linux build under the C locale, the Windows build with an English
# UI language, which wine takes from the same variable.
LC_ALL=C.UTF-8 LANGUAGE= "$linux_cli" --keep-going --quiet "${files[@]}" >"$work/linux.out" 2>"$work/linux.err"
linux_status=$?
cd "$work/windows"
LC_ALL=C.UTF-8 "${windows[@]}" --keep-going --quiet "${files[@]}" >"$work/windows.out" 2>"$work/windows.err"
windows_status=$?
cd "$work"

# Each PNG's tIME data and CRC as zeros, in both trees alike; the chunk stays in its place.
if [[ $extension == png ]]; then
  python3 - linux windows <<'PY'
import pathlib, sys
for tree in sys.argv[1:]:
    for path in pathlib.Path(tree).rglob("*.png"):
        data = bytearray(path.read_bytes())
        at, changed = 8, False
        while at + 12 <= len(data):
            length = int.from_bytes(data[at:at + 4], "big")
            end = at + 12 + length
            if data[at + 4:at + 8] == b"tIME" and length == 7 and end <= len(data):
                data[at + 8:end] = bytes(11)
                changed = True
            if data[at + 4:at + 8] == b"IEND":
                break
            at = end
        if changed:
            path.write_bytes(data)
PY
fi

failed=0
if [[ $linux_status != "$windows_status" ]]; then
  echo "exit status: Linux $linux_status, Windows $windows_status"
  failed=1
fi
for stream in out err; do
  if ! cmp -s "linux.$stream" "windows.$stream"; then
    echo "standard $stream differs (Linux < > Windows):"
    diff "linux.$stream" "windows.$stream" | head -n 40
    failed=1
  fi
done
if ! diff -r linux windows >"tree.diff"; then
  echo "the marked files differ:"
  head -n 40 tree.diff
  failed=1
fi

backups=$(find linux -name '*.bak' | wc -l)
messages=$(wc -l <linux.err)
echo "Linux status $linux_status; $backups files marked and backed up, $messages refused with a message"
if (( backups == 0 )); then
  echo "nothing was marked: the comparison shows nothing"
  failed=1
fi
exit $failed
