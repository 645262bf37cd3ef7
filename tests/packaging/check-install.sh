#!/usr/bin/env bash
# Usage: check-install.sh BUILD_DIR VERSION
# Installs BUILD_DIR into a new temporary prefix and checks what lands there: exactly the files
# below, PNG icons of the size their folder names, a desktop entry and metainfo that validate and
# name each other, manual pages that render without a warning, a completion that completes, and
# programs that run from the prefix and say VERSION.
set -euo pipefail
build="$1"
version="$2"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

cmake --install "$build" --prefix "$prefix" >/dev/null
id=org.marlowcsv.MarlowCSV
expected=(
  bin/marlow-cli
  bin/marlow-csv
  share/applications/$id.desktop
  share/bash-completion/completions/marlow-cli
  share/doc/marlow-csv/README.md
  share/doc/marlow-csv/docs/screenshot.png
  share/icons/hicolor/scalable/apps/marlow-csv.svg
  share/man/man1/marlow-cli.1.gz
  share/man/man1/marlow-csv.1.gz
  share/metainfo/$id.metainfo.xml
)
for size in 16 24 32 48 64 128 256; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/marlow-csv.png")
done
actual="$(cd "$prefix" && find . -type f -printf '%P\n' | sort)"
wanted="$(printf '%s\n' "${expected[@]}" | sort)"
[ "$actual" = "$wanted" ] || fail "installed files differ from the list:
$(diff <(echo "$wanted") <(echo "$actual") || true)"

for png in "$prefix"/share/icons/hicolor/*x*/apps/marlow-csv.png; do
  size="$(basename "$(dirname "$(dirname "$png")")")"
  file -b "$png" | grep -q "^PNG image data, ${size/x/ x }," || fail "$png is not a $size PNG: $(file -b "$png")"
done

desktop="$prefix/share/applications/$id.desktop"
metainfo="$prefix/share/metainfo/$id.metainfo.xml"
out="$(desktop-file-validate "$desktop" 2>&1)" || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate warns: $out"
for type in text/csv text/tab-separated-values; do
  grep -q "^MimeType=.*$type;" "$desktop" || fail "the desktop entry does not offer $type"
done
grep -qx 'Icon=marlow-csv' "$desktop" || fail "the desktop entry names another icon"
out="$(appstreamcli validate --no-net "$metainfo" 2>&1)" || fail "appstreamcli validate: $out"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
  fail "the metainfo does not launch $id.desktop"

for page in marlow-cli marlow-csv; do
  file="$prefix/share/man/man1/$page.1.gz"
  warnings="$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)" || fail "man -l $page failed"
  [ -z "$warnings" ] || fail "man -l $page warns: $warnings"
  MANWIDTH=80 man -l "$file" 2>/dev/null | grep -q "Marlow CSV $version" ||
    fail "the page $page does not carry version $version"
done

# Each row: the words typed so far (the last one being completed), then the offers expected.
completions=(
  "e|export"
  "--v|--version"
  "count f.csv --|--filter --help --lenient-numbers --no-header --page-size --rfc4180 --separator --threads"
  "row f.csv 2 --r|--rename --rfc4180"
  "find f.csv x --i|--ignore-case"
  "info f.csv --f|"
  "export f.csv o.csv --q|--quiet"
  "page f.csv --separator s|semicolon"
  "export f.csv o.csv --split 2|"
)
for row in "${completions[@]}"; do
  words="${row%%|*}"
  want="${row#*|}"
  got="$(bash -c '
    source "$1"; shift
    COMP_WORDS=(marlow-cli "$@"); COMP_CWORD=$#
    _marlow_cli
    printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd " " -' _ \
    "$prefix/share/bash-completion/completions/marlow-cli" $words)"
  [ "$got" = "$want" ] || fail "completing \"$words\" offers \"$got\", not \"$want\""
done

out="$("$prefix/bin/marlow-cli" --version)" || fail "marlow-cli --version failed"
[ "$out" = "marlow-cli $version" ] || fail "marlow-cli --version says \"$out\""
out="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/marlow-csv" --version)" ||
  fail "marlow-csv --version failed"
[ "$out" = "marlow-csv $version" ] || fail "marlow-csv --version says \"$out\""

[ "$failures" -eq 0 ] || exit 1
echo "installed and checked: ${#expected[@]} files"
