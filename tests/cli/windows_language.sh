#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# windows_language.sh RUNNER... WINDOWS_CLI
# The Windows build speaks the user's UI language: Japanese where it is Japanese, from the
# catalogue built into the program, else English. Wine takes the UI language from LC_ALL
# (the locale need not be installed). The Japanese help stays within 80 columns, a kanji
# or kana counting as two, as the Linux build's does.
set -uo pipefail
cli=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failed=0
expect() {  # what, expected, actual
  if [[ "$2" != "$3" ]]; then
    printf '%s:\n  expected: %s\n  got:      %s\n' "$1" "$2" "$3"
    failed=1
  fi
}

# Where the machine lacks the locale, the shell in RUNNER says so on standard error.
messages() { grep -v '^bash: warning: setlocale' err.txt; }

LC_ALL=ja_JP.UTF-8 "${cli[@]}" --keep-going missing.bmp gone.bmp >out.txt 2>err.txt
expect "Japanese, exit status" 1 $?
expect "Japanese, messages" "tramelka-cli: ファイル missing.bmp は開けません.
tramelka-cli: ファイル gone.bmp は開けません.
tramelka-cli: 印を付けたファイル 0 件、スキップ 0 件、失敗 2 件" "$(messages)"

LC_ALL=ja_JP.UTF-8 "${cli[@]}" --help >help.txt 2>err.txt
expect "Japanese help, exit status" 0 $?
expect "Japanese help, first line" "使い方: tramelka-cli [オプション]... ファイル..." "$(head -n 1 help.txt)"
expect "Japanese help, last line" "詳しい説明: tramelka-cli.exe のそばの README.txt (zip の中)" "$(tail -n 1 help.txt)"
wide=$(python3 -c '
import sys, unicodedata
for line in open(sys.argv[1], encoding="utf-8"):
    line = line.rstrip("\n")
    if sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in line) > 80: print(line)
' help.txt)
expect "Japanese help, lines over 80 columns" "" "$wide"

LC_ALL=C.UTF-8 "${cli[@]}" missing.bmp >out.txt 2>err.txt
expect "English, messages" "tramelka-cli: cannot open file missing.bmp." "$(messages)"
exit $failed
