#!/bin/sh
# Builds every fuzz/fuzz_*.cpp as a libFuzzer target (clang, address and
# undefined-behaviour sanitizers) against the engine: the portable engine
# sources go into one static library, so each target links only what it
# uses. Seed corpora for the decoding targets are written next to them.
# Run a target: build/fuzz/fuzz_inflate fuzz/corpus_inflate build/fuzz/seeds_inflate
set -e
cd "$(dirname "$0")/.."
OUT=build/fuzz
mkdir -p "$OUT/obj"
CXX=${CXX:-clang++}
FLAGS="-g -O2 -std=c++17 -I. -fsanitize=address,undefined -fno-sanitize-recover=undefined"
LIBS="-lz"
if [ -e /usr/include/libdeflate.h ]; then LIBS="$LIBS -ldeflate"; FLAGS="$FLAGS -DQSFX_HAVE_LIBDEFLATE=1"; fi

# The message table's generated source, when the engine has a generator.
SOURCES=""
if [ -f tools/gen_messages.py ]; then
  mkdir -p "$OUT/generated"
  python3 tools/gen_messages.py "$OUT/generated/messages_data.cpp" >/dev/null && \
    SOURCES="$OUT/generated/messages_data.cpp"
fi
for f in platform/*.cpp decode/*.cpp core/*.cpp archive/*.cpp stub/*.cpp; do
  case "$f" in *_win32.cpp) continue ;; esac
  [ -f "$f" ] && SOURCES="$SOURCES $f"
done

OBJECTS=""
for f in $SOURCES; do
  o="$OUT/obj/$(echo "$f" | tr '/' '_' | sed 's/\.cpp$/.o/')"
  if [ ! -f "$o" ] || [ "$f" -nt "$o" ] || [ -n "$(find decode platform core stub archive -name '*.h' -newer "$o" 2>/dev/null | head -1)" ]; then
    if ! $CXX $FLAGS -fsanitize=fuzzer-no-link -c "$f" -o "$o"; then
      echo "fuzz/build.sh: skipping $f (does not compile)" >&2
      rm -f "$o"
      continue
    fi
  fi
  OBJECTS="$OBJECTS $o"
done
rm -f "$OUT/libengine.a"
ar rcs "$OUT/libengine.a" $OBJECTS

for target in fuzz/fuzz_*.cpp; do
  name=$(basename "$target" .cpp)
  $CXX $FLAGS -fsanitize=fuzzer "$target" "$OUT/libengine.a" $LIBS -o "$OUT/$name"
  echo "built $OUT/$name"
done

# Seeds: raw deflate streams of assorted data from every kind of block.
python3 - "$OUT" <<'PY'
import os, sys, zlib, random
out = sys.argv[1]
rnd = random.Random(7)
samples = [b"", b"a", b"hello hello hello hello", bytes(range(256)) * 3,
           b"ab" * 400, bytes(rnd.randrange(256) for _ in range(700)),
           b"The quick brown fox jumps over the lazy dog. " * 40]
streams = []
for data in samples:
    for level, strategy in [(0, 0), (1, 0), (6, 0), (9, 0), (6, zlib.Z_FIXED),
                            (6, zlib.Z_HUFFMAN_ONLY), (6, zlib.Z_RLE)]:
        c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
        streams.append(c.compress(data) + c.flush())
for name in ("inflate", "decrypt_inflate"):
    d = os.path.join(out, "seeds_" + name)
    os.makedirs(d, exist_ok=True)
    for i, s in enumerate(streams):
        if name == "inflate":
            blob = s
        else:
            header = bytes(rnd.randrange(256) for _ in range(12))
            pieces = bytes(rnd.randrange(1, 256) for _ in range(4))
            mode = rnd.choice([1, 3])
            blob = bytes([mode, 3]) + b"pw1" + (pieces if mode & 2 else b"") + b"\0" + header + s
        open(os.path.join(d, "seed%03d" % i), "wb").write(blob)
PY
