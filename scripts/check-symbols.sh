#!/usr/bin/env bash
# Checks that libzylcam exports exactly the symbols listed in scripts/symbols/ (demangled names, one list
# per word size, as GCC and clang agree on them), so that every new export is a deliberate change.
# Usage: scripts/check-symbols.sh [--update] LIBZYLCAM.so...   (--update rewrites the lists instead)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
update=0
if [[ "${1:-}" == "--update" ]]; then
  update=1
  shift
fi
[[ $# -gt 0 ]] || { echo "usage: $0 [--update] LIBZYLCAM.so..." >&2; exit 2; }

status=0
for lib in "$@"; do
  case "$(readelf -h "$lib" | awk '/Class:/ {print $2}')" in
    ELF64) bits=64 ;;
    ELF32) bits=32 ;;
    *) echo "check-symbols: $lib is not an ELF library" >&2; exit 2 ;;
  esac
  list="$here/symbols/libzylcam.$bits.txt"
  shown="scripts/symbols/libzylcam.$bits.txt"
  exported=$(nm -D --defined-only "$lib" | awk '{print $NF}' | c++filt | LC_ALL=C sort -u)
  if [[ $update -eq 1 ]]; then
    printf '%s\n' "$exported" >"$list"
    echo "check-symbols: wrote $(wc -l <"$list") symbols of $lib to $shown"
  elif ! diff -u --label "$shown" --label "$lib" "$list" <(printf '%s\n' "$exported"); then
    echo "check-symbols: $lib exports other symbols than $shown lists (+ new, - gone);" >&2
    echo "  if the change is meant, run scripts/update-symbols.sh and commit the lists" >&2
    status=1
  else
    echo "check-symbols: $lib exports the $(wc -l <"$list") listed symbols"
  fi
done
exit $status
