#!/bin/sh
# A short run of one fuzz target that fuzz/build.sh built, from its seeds:
#
#   scripts/fuzz-run.sh fuzz_inflate [SECONDS]     (45 s unless told)
#
# New inputs collect in build/fuzz/corpus_NAME (kept between runs, with
# fuzz/corpus_NAME read too when it exists); a crashing, leaking or hanging
# input is saved under build/fuzz/crashes/ and fails the run.
set -eu
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { echo "usage: scripts/fuzz-run.sh fuzz_NAME [SECONDS]" >&2; exit 2; }
name=$1
seconds=${2:-45}
short=${name#fuzz_}
target=build/fuzz/$name
seeds=build/fuzz/seeds_$short
[ -x "$target" ] || { echo "fuzz-run: $target is missing; run fuzz/build.sh" >&2; exit 1; }
[ -d "$seeds" ] || { echo "fuzz-run: $seeds is missing; run fuzz/build.sh" >&2; exit 1; }
corpus=build/fuzz/corpus_$short
mkdir -p "$corpus" build/fuzz/crashes
set -- "$corpus" "$seeds"
[ -d "fuzz/corpus_$short" ] && set -- "$@" "fuzz/corpus_$short"
exec "$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="build/fuzz/crashes/$name-" "$@"
