#!/bin/sh
# The inflate benchmark: throughput of our inflater, zlib and libdeflate on
# the ~100 MB mixed corpus (and CRC-32 beside zlib's), then each decoder once
# under callgrind on a 10 MB slice for its instructions per output byte.
# BENCH_MB sets the corpus size. Then the extraction benchmark: the stub under
# Wine, qsfx extract, bsdtar and unzip on one ~170 MB corpus, as ratios
# (BENCH_ROUNDS rounds, 3 by default; BENCH_NO_STUB=1 leaves the stub out).
set -e
cd "$(dirname "$0")/.."
BIN=build/bin/bench_inflate
[ -x "$BIN" ] || make native
mkdir -p build/bench
"$BIN" --size "${BENCH_MB:-100}" --save build/bench/corpus
"$BIN" --size 10 --save build/bench/slice --repeat 1 >/dev/null
bytes=$(stat -c %s build/bench/slice.raw)
echo "instructions per output byte (callgrind, $bytes bytes, raw deflate level 6):"
for name in ours ours-memory zlib libdeflate crc-ours crc-braids crc-zlib; do
  out=build/bench/callgrind.$name
  valgrind --tool=callgrind --callgrind-out-file="$out" "--toggle-collect=Bench$(echo $name | sed 's/^crc-ours$/CrcOurs/; s/^crc-braids$/CrcOurs/; s/^crc-zlib$/CrcZlib/; s/^ours$/Ours/; s/^ours-memory$/OursMemory/; s/^zlib$/Zlib/; s/^libdeflate$/Libdeflate/')" \
    "$BIN" --load build/bench/slice --only "$name" >/dev/null 2>&1
  ir=$(sed -n 's/^summary: *//p' "$out")
  python3 -c "import sys; print('  %-22s %6.2f' % (sys.argv[1], int(sys.argv[2]) / int(sys.argv[3])))" "$name" "$ir" "$bytes"
  if [ "$name" = ours ]; then
    # The same run without the CRC-32 the extractor adds to every buffer.
    crc=$(callgrind_annotate --inclusive=yes "$out" 2>/dev/null | sed -n 's/^ *\([0-9,]*\) .*UpdateCrc32.*/\1/p' | head -1 | tr -d ,)
    python3 -c "import sys; print('  %-22s %6.2f' % ('ours without CRC-32', (int(sys.argv[1]) - int(sys.argv[2] or 0)) / int(sys.argv[3])))" "$ir" "$crc" "$bytes"
  fi
done
if [ "${BENCH_NO_STUB:-0}" = 1 ]; then
  python3 bench/extract_bench.py --rounds "${BENCH_ROUNDS:-3}" --no-stub
else
  [ -f build/bin/qsfx-stub.exe ] || make stub
  python3 bench/extract_bench.py --rounds "${BENCH_ROUNDS:-3}"
fi
# The decoder and CRC-32 as the stub's build compiles them (i386, -Os).
sh bench/inflate_stub_build.sh build/bench/slice
python3 bench/build_bench.py  # qsfx build beside zip -9, 7z -mx9 and zopfli (BENCH_BUILD_MB scales it)
