#!/bin/sh
# Builds every fuzz/fuzz_*.cpp as a libFuzzer target (clang, address and
# undefined-behaviour sanitizers) against the engine: the portable engine
# sources go into one static library, so each target links only what it
# uses. Seed corpora for every target are written next to them
# (build/fuzz/seeds_NAME). Any source that does not compile fails the build.
# Run a target: build/fuzz/fuzz_inflate fuzz/corpus_inflate build/fuzz/seeds_inflate
# (or scripts/fuzz-run.sh fuzz_inflate 60 for a short run from the seeds).
set -eu
cd "$(dirname "$0")/.."
OUT=build/fuzz
mkdir -p "$OUT/obj" "$OUT/generated"
CXX=${CXX:-clang++}
JOBS=${JOBS:-2}
FLAGS="-g -O2 -std=c++17 -I. -Wall -Wextra -Wno-missing-field-initializers -Werror -fsanitize=address,undefined -fno-sanitize-recover=undefined"
LIBS="-lz"
export CXX FLAGS

# The message table's generated source, then the portable engine sources.
python3 tools/gen_messages.py "$OUT/generated/messages_data.new.cpp" >/dev/null
if cmp -s "$OUT/generated/messages_data.new.cpp" "$OUT/generated/messages_data.cpp"; then
  rm "$OUT/generated/messages_data.new.cpp"
else
  mv "$OUT/generated/messages_data.new.cpp" "$OUT/generated/messages_data.cpp"
fi
SOURCES="$OUT/generated/messages_data.cpp"
for f in platform/*.cpp decode/*.cpp core/*.cpp archive/*.cpp stub/*.cpp; do
  case "$f" in *_win32.cpp) continue ;; esac
  SOURCES="$SOURCES $f"
done

# Objects older than their source or than any engine header are compiled
# again, two at a time.
STALE=""
OBJECTS=""
for f in $SOURCES; do
  o="$OUT/obj/$(echo "$f" | tr '/' '_' | sed 's/\.cpp$/.o/')"
  if [ ! -f "$o" ] || [ -n "$(find "$f" decode platform core stub archive -name '*.h' -newer "$o" | head -1)" ] ||
     [ -n "$(find "$f" -newer "$o")" ]; then
    rm -f "$o"
    STALE="$STALE $f:$o"
  fi
  OBJECTS="$OBJECTS $o"
done
# shellcheck disable=SC2086,SC2016  # STALE: source:object words; the quoted script is sh -c's
printf '%s\n' $STALE | xargs -r -P "$JOBS" -n 1 sh -c '
  $CXX $FLAGS -fsanitize=fuzzer-no-link -c "${1%%:*}" -o "${1#*:}" || exit 255' compile ||
  { echo "fuzz/build.sh: the engine does not compile" >&2; exit 1; }
rm -f "$OUT/libengine.a"
# shellcheck disable=SC2086  # OBJECTS is a list of paths without spaces
ar rcs "$OUT/libengine.a" $OBJECTS

for target in fuzz/fuzz_*.cpp; do
  name=$(basename "$target" .cpp)
  # shellcheck disable=SC2086  # FLAGS and LIBS are lists of words
  $CXX $FLAGS -fsanitize=fuzzer "$target" "$OUT/libengine.a" $LIBS -o "$OUT/$name"
  echo "built $OUT/$name"
done

# Seeds: raw deflate streams of assorted data from every kind of block (the
# inflate targets), and the crafted archives of the walk-integrity tests
# under each setting byte (the walk).
python3 - "$OUT" <<'PY'
import os, sys, zlib, random
sys.path.insert(0, os.path.join("tests", "support"))
import crafted_zips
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
# The differential target: a byte that picks the read pieces, then a stream;
# beside the small ones, streams long enough to wrap the window many times.
big = [b"".join(b"line %d of the text: %s\n" % (n, b"xyz" * (n % 7)) for n in range(4000)),
       bytes(rnd.randrange(4) for _ in range(60000)),
       bytes(rnd.randrange(256) for _ in range(3000)) * 30]
for data in big:
    for level, strategy in [(1, 0), (6, 0), (9, 0), (6, zlib.Z_FIXED), (6, zlib.Z_RLE)]:
        c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
        streams.append(c.compress(data) + c.flush())
d = os.path.join(out, "seeds_inflate_zlib")
os.makedirs(d, exist_ok=True)
for i, s in enumerate(streams):
    open(os.path.join(d, "seed%03d" % i), "wb").write(bytes([i % 8]) + s)
d = os.path.join(out, "seeds_walk")
os.makedirs(d, exist_ok=True)
archives = [c.archive for c in crafted_zips.CASES if len(c.archive) <= 16384]
if len(archives) < 10:
    sys.exit("fuzz/build.sh: too few crafted archives for the walk's seeds")
for i, archive in enumerate(archives):
    for settings in (0, 3, 12):
        open(os.path.join(d, "seed%03d-%02d" % (i, settings)), "wb").write(bytes([settings]) + archive)
PY
