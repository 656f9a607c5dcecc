#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# two_runs_at_once.sh RUNNER... WINDOWS_CLI
# Two tramelka-cli.exe started at once over the same 60 files (the program expanding
# "*.bmp" itself), pipelined batches with
# named partial files on Windows: every picture ends marked once with its original as its
# backup, nothing of ours is left, and a file one run leaves to the other is told marked
# already or changed after it was read, never a failure of its own. Three rounds, so that
# the two runs overlap in more than one way.
set -uo pipefail
cli=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 - <<'PY'
import os, struct
os.mkdir("orig")
for i in range(60):
    w, h = 64 + i, 48
    stride = (w * 3 + 3) // 4 * 4
    pixels = b"".join(bytes(v for x in range(w) for v in ((x * 7 + i) % 256, (y * 5 + i * 3) % 256, (x * y + i) % 256))
                      + b"\0" * (stride - w * 3) for y in range(h))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    open(f"orig/t{i:02d}.bmp", "wb").write(header + info + pixels)
PY
[[ $(ls orig | wc -l) == 60 ]] || { echo "the pictures were not made"; exit 1; }
failed=0
for round in 1 2 3; do
  rm -rf d && cp -r orig d
  (cd d && "${cli[@]}" --keep-going "*.bmp" >../out2.txt 2>&1) &
  (cd d && "${cli[@]}" --keep-going "*.bmp" >../out3.txt 2>&1) &
  wait
  problems=$(python3 - <<'PY'
import os, re
orig = sorted(os.listdir("orig"))
if len(os.listdir("d")) < 2 * len(orig):
    print("only", len(os.listdir("d")), "names in the folder")
for name in orig:
    original = open("orig/" + name, "rb").read()
    backup = "d/" + name[:-4] + ".bak"
    if not os.path.exists(backup) or open(backup, "rb").read() != original:
        print(name, "does not have its original as its backup")
    if open("d/" + name, "rb").read() == original:
        print(name, "is not marked")
for name in sorted(set(os.listdir("d")) - set(orig) - {n[:-4] + ".bak" for n in orig}):
    print(name, "is left")
told = re.compile(r"tramelka-cli: (t\d\d\.bmp: marked already, skipped \(--again marks it again\)"
                  r"|file t\d\d\.bmp changed after it was read\.|\d+ marked, \d+ skipped, \d+ failed)$")
for out in ("out2.txt", "out3.txt"):
    for line in open(out, encoding="utf-8").read().splitlines():
        if not told.match(line):
            print(out, "says:", line)
PY
)
  if [[ -n "$problems" ]]; then
    printf 'round %s:\n%s\n' "$round" "$problems"
    failed=1
  fi
done
exit $failed
