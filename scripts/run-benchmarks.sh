#!/bin/sh
# Runs every benchmark program of the build; see docs/benchmarks.md.
set -e
BUILD=${1:-build}
for b in "$BUILD"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $b"
  "$b"
done
