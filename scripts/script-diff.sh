#!/usr/bin/env bash
# Differential run of the script runtime: vesk-psgen writes a program for each seed, and
# "vesk-psc run" runs it on the plain interpreter (the reference) and on the translated form,
# alone and under each line-hook mode (the player's, at statement starts, before every
# instruction). Output, error line and exit status must be the same everywhere; a program
# where they differ is kept with every output in OUT/diff-SEED/.
# Usage: scripts/script-diff.sh [-b build-dir] [-o out-dir] [-j workers] FIRST COUNT
# Exit status: 0 no difference, 1 a difference (or a program that does not compile: the
# generator's fault), 2 bad usage.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build"
out=""
workers=1
while getopts "b:o:j:" opt; do
  case "$opt" in
    b) build="$OPTARG" ;;
    o) out="$OPTARG" ;;
    j) workers="$OPTARG" ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 2 ] || { echo "usage: $0 [-b build-dir] [-o out-dir] [-j workers] FIRST COUNT" >&2; exit 2; }
first="$1"; count="$2"
# The translated runs must not inherit a choice of path or hook (CI runs the script tests
# again with VESK_PS_INTERP=plain).
unset VESK_PS_INTERP VESK_PSC_LINE_HOOK
gen="$build/bin/vesk-psgen"; psc="$build/bin/vesk-psc"
for t in "$gen" "$psc"; do [ -x "$t" ] || { echo "no $t" >&2; exit 2; }; done
[ -n "$out" ] || out="$(mktemp -d)"
mkdir -p "$out"

# One seed: prints "ok", "error" (both paths met the same run-time error), "nocompile" or
# "diff" (keeping the program and the outputs). Outputs are compared in memory: starting a
# process costs more here than most programs take to run.
one() {
  local seed="$1" prog="$out/prog-$1.pas" plain mode got status=ok
  # A program that runs away ends at the processor-time limit, alike on both paths (the
  # generator bounds its loops).
  run() { (ulimit -t 60; exec "$psc" run "$prog" 2>&1); echo "exit $?"; }
  "$gen" "$seed" "$prog"
  plain="$(VESK_PS_INTERP=plain run)"
  if [[ "$plain" == *$'\n[Error]'* || "$plain" == '[Error]'* ]]; then
    echo "nocompile $seed"
    mkdir -p "$out/nocompile-$seed" && mv "$prog" "$out/nocompile-$seed/prog.pas"
    printf '%s\n' "$plain" > "$out/nocompile-$seed/plain.out"
    return
  fi
  for mode in none 1 statements every; do
    if [ "$mode" = none ]; then got="$(run)"; else got="$(VESK_PSC_LINE_HOOK="$mode" run)"; fi
    if [ "$got" != "$plain" ]; then
      status=diff
      mkdir -p "$out/diff-$seed"
      printf '%s\n' "$got" > "$out/diff-$seed/fast-$mode.out"
    fi
  done
  if [ "$status" = diff ]; then
    echo "diff $seed"
    mv "$prog" "$out/diff-$seed/prog.pas"
    printf '%s\n' "$plain" > "$out/diff-$seed/plain.out"
    return
  fi
  rm -f "$prog"
  if [[ "$plain" != *$'\nexit 0' ]]; then echo "error $seed"; else echo "ok $seed"; fi
}
export -f one
export out gen psc
seq "$first" $((first + count - 1)) | xargs -n 20 -P "$workers" bash -c 'for s; do one "$s"; done' _ > "$out/results.txt"
ok=$(grep -c '^ok ' "$out/results.txt" || true)
err=$(grep -c '^error ' "$out/results.txt" || true)
nc=$(grep -c '^nocompile ' "$out/results.txt" || true)
diffs=$(grep -c '^diff ' "$out/results.txt" || true)
echo "script-diff: $count programs (seeds $first..$((first + count - 1))): $ok ran clean, $err ended in the same run-time error on every path, $diffs differ, $nc did not compile"
grep '^diff \|^nocompile ' "$out/results.txt" | sed "s|^\([a-z]*\) \(.*\)|  \1: $out/\1-\2|" || true
[ "$diffs" -eq 0 ] && [ "$nc" -eq 0 ]
