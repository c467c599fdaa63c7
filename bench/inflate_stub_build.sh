#!/bin/sh
# The decoder and CRC-32 compiled as the stub compiles them (i386, -Os, the
# stub's freestanding flags), linked into the inflate benchmark on Linux so
# that callgrind can count their instructions per output byte on the slice
# that bench/run.sh saved:
#
#   bench/inflate_stub_build.sh [SLICE]     (build/bench/slice unless told)
#
# Needs g++ with -m32 (Debian: g++-multilib); says so and stops when it is
# missing.
set -e
cd "$(dirname "$0")/.."
slice=${1:-build/bench/slice}
out=build/bench/i386
bin=$out/bench_inflate_i386
mkdir -p "$out"
if ! echo 'int main() { return 0; }' | g++ -m32 -x c++ - -o "$out/probe" 2>/dev/null; then
  echo "stub build: not measured (g++ -m32 is missing; apt-get install g++-multilib)"
  exit 0
fi
stub_flags="-m32 -Os -march=i386 -ffreestanding -fno-exceptions -fno-rtti
  -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-threadsafe-statics
  -fno-stack-protector -ffunction-sections -mpreferred-stack-boundary=2 -fomit-frame-pointer
  -fno-pie -g -std=c++17 -I. -Wall -Wextra
  -Wno-missing-field-initializers -Werror"
objects=""
for source in decode/*.cpp; do
  object=$out/$(basename "$source" .cpp).o
  # shellcheck disable=SC2086  # the flags are a list of words
  g++ $stub_flags -c "$source" -o "$object"
  objects="$objects $object"
done
# The harness and the POSIX platform as a plain 32-bit program.
# shellcheck disable=SC2086
g++ -m32 -O2 -no-pie -g -std=c++17 -I. -DQSFX_BENCH_STUB_BUILD bench/bench_inflate.cpp \
  platform/platform_posix.cpp platform/text.cpp $objects -o "$bin"

bytes=$(stat -c %s "$slice.raw")
echo "stub build (i386 -Os), instructions per output byte (callgrind, $bytes bytes):"
for name in ours ours-memory crc-ours; do
  case $name in
    ours) symbol=BenchOurs ;;
    ours-memory) symbol=BenchOursMemory ;;
    crc-ours) symbol=BenchCrcOurs ;;  # 32-bit callgrind has no PCLMULQDQ: the braids
  esac
  profile=$out/callgrind.$name
  valgrind --tool=callgrind --callgrind-out-file="$profile" --toggle-collect="$symbol" \
    "$bin" --load "$slice" --only "$name" >/dev/null 2>&1
  ir=$(sed -n 's/^summary: *//p' "$profile")
  python3 -c "import sys; print('  %-22s %6.2f' % (sys.argv[1], int(sys.argv[2]) / int(sys.argv[3])))" \
    "$name" "$ir" "$bytes"
done
# Folding's instructions cannot be counted here (callgrind's 32-bit processor
# lacks carry-less multiply): CRC-32 of this build in MB/s, folding beside the
# braids, on the real processor.
echo "stub build (i386 -Os), CRC-32 throughput on this processor:"
"$bin" --load "$slice" --repeat 5 | grep 'CRC-32'
