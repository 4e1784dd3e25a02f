#!/usr/bin/env bash
# Regenerates the seed scheme table into a scratch folder and compares it with the committed one.
# Exits 77 (skipped) when node, npm or the npm registry is not available.
# Usage: check.sh <source folder of this script> <scratch folder>
set -uo pipefail
source_dir=$1
scratch=$2
skip=77
command -v node >/dev/null 2>&1 || { echo "node is not installed"; exit $skip; }
command -v npm >/dev/null 2>&1 || { echo "npm is not installed"; exit $skip; }
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
cp "$source_dir/package.json" "$source_dir/package-lock.json" "$source_dir/generate.mjs" "$scratch/" || exit 1
if ! (cd "$scratch" && npm ci --no-audit --no-fund --ignore-scripts >npm.log 2>&1); then
  echo "npm ci failed (registry unreachable?):"; tail -5 "$scratch/npm.log"; exit $skip
fi
(cd "$scratch" && node generate.mjs seed_scheme_table.inc) || exit 1
if ! diff -u "$source_dir/../seed_scheme_table.inc" "$scratch/seed_scheme_table.inc"; then
  echo "the committed seed scheme table differs from a fresh generation"; exit 1
fi
echo "seed scheme table is up to date"
