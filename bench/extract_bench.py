#!/usr/bin/env python3
"""Extraction benchmark: qsfx extract beside bsdtar, Info-ZIP unzip, 7z and
Python's zipfile on one deterministic corpus, zipped with `zip -r -9` and
`zip -r -0`. The tools run interleaved, round after round, each into a fresh
output folder. Reported: best and median wall time, throughput, CPU time
(user + system; steadier than wall time on a shared machine) and peak
resident memory, all from /usr/bin/time -v. The ratios are bsdtar's figure
over the tool's (above 1: faster than bsdtar). Figures, not a pass/fail test.

usage: bench/extract_bench.py [--rounds N] [--work DIR] [--size-mb M]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
QSFX = os.path.join(ROOT, "build", "bin", "qsfx")

# Where the corpus comes from, with a cap per source in MB. Files are taken in
# sorted path order, regular files only, each at most 8 MB.
SOURCES = [
    ("docs", "/usr/share/doc", 30),
    ("headers", "/usr/include", 40),
    ("binaries", "/usr/bin", 35),
    ("libraries", "/usr/lib/x86_64-linux-gnu", 45),
]
LARGE_TEXT_FILES = 3      # made from headers, in sorted order
LARGE_TEXT_MB = 7
MAX_FILE = 8 << 20


def sorted_files(top):
    for folder, dirs, names in os.walk(top):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            yield path


def build_corpus(corpus, scale):
    if os.path.isdir(corpus):
        return
    staging = corpus + ".partial"
    shutil.rmtree(staging, ignore_errors=True)
    for label, top, cap_mb in SOURCES:
        left = int(cap_mb * scale) << 20
        for path in sorted_files(top):
            try:
                size = os.path.getsize(path)
            except OSError:
                continue
            if size > MAX_FILE or size > left:
                continue
            target = os.path.join(staging, label, os.path.relpath(path, top))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            try:
                shutil.copyfile(path, target)
            except OSError:
                continue
            os.utime(target, (1600000000, 1600000000))
            left -= size
            if left < 4096:
                break
    # A few large text files, concatenated headers.
    headers = sorted_files("/usr/include")
    os.makedirs(os.path.join(staging, "text"), exist_ok=True)
    for n in range(LARGE_TEXT_FILES):
        target = os.path.join(staging, "text", "large%d.txt" % n)
        with open(target, "wb") as out:
            while out.tell() < int(LARGE_TEXT_MB * scale) << 20:
                try:
                    out.write(open(next(headers), "rb").read())
                except StopIteration:
                    break
        os.utime(target, (1600000000, 1600000000))
    os.rename(staging, corpus)


def corpus_bytes(corpus):
    return sum(os.path.getsize(p) for p in sorted_files(corpus))


def make_zip(corpus, archive, level):
    if not os.path.exists(archive):
        subprocess.run(["zip", "-r", "-q", "-X", level, archive + ".partial", "."], cwd=corpus,
                       check=True)
        os.rename(archive + ".partial", archive)


def tools(archive, out):
    return {
        "qsfx": [QSFX, "extract", archive, "-d", out, "--overwrite"],
        "bsdtar": ["bsdtar", "-xf", archive, "-C", out],
        "unzip": ["unzip", "-o", "-q", archive, "-d", out],
        "7z": ["7z", "x", "-y", "-bd", "-bso0", "-o" + out, archive],
        "zipfile": [sys.executable, "-c",
                    "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])",
                    archive, out],
    }


def timed(command):
    """Wall time, CPU time (user + system) and peak RSS (KiB) of one run
    under /usr/bin/time -v."""
    start = time.perf_counter()
    r = subprocess.run(["/usr/bin/time", "-v", *command], capture_output=True, text=True)
    elapsed = time.perf_counter() - start
    if r.returncode != 0:
        raise RuntimeError("%s failed: %s" % (command[0], r.stderr[-2000:]))
    peak = 0
    cpu = 0.0
    for line in r.stderr.splitlines():
        if "Maximum resident set size" in line:
            peak = int(line.split(":")[1])
        if "User time (seconds)" in line or "System time (seconds)" in line:
            cpu += float(line.split(":")[1])
    return elapsed, cpu, peak


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--size-mb", type=float, default=170,
                        help="approximate corpus size (scales every source)")
    args = parser.parse_args()
    if not os.path.exists(QSFX):
        sys.exit("build qsfx first (make native)")
    os.makedirs(args.work, exist_ok=True)
    scale = args.size_mb / 170.0
    corpus = os.path.join(args.work, "corpus-%g" % args.size_mb)
    build_corpus(corpus, scale)
    total = corpus_bytes(corpus)
    archives = {"deflated": os.path.join(args.work, "corpus-%g-9.zip" % args.size_mb),
                "stored": os.path.join(args.work, "corpus-%g-0.zip" % args.size_mb)}
    make_zip(corpus, archives["deflated"], "-9")
    make_zip(corpus, archives["stored"], "-0")
    files = sum(1 for _ in sorted_files(corpus))
    print("corpus: %d files, %.1f MB; deflated archive %.1f MB, stored %.1f MB" % (
        files, total / 1e6, os.path.getsize(archives["deflated"]) / 1e6,
        os.path.getsize(archives["stored"]) / 1e6))

    if args.rounds < 1:
        return
    out = os.path.join(args.work, "out")
    results = {}
    for rnd in range(args.rounds):
        for kind, archive in archives.items():
            for name, command in tools(archive, out).items():
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                subprocess.run(["sync"])
                results.setdefault((kind, name), []).append(timed(command))
    shutil.rmtree(out, ignore_errors=True)

    for kind in archives:
        print("\n%s archive (%d rounds, MB/s of uncompressed output):" % (kind, args.rounds))
        base = min(t for t, _, _ in results[(kind, "bsdtar")])
        base_cpu = min(c for _, c, _ in results[(kind, "bsdtar")])
        print("  %-8s %8s %9s %7s %10s %8s %10s %10s" % (
            "tool", "best s", "median s", "MB/s", "vs bsdtar", "CPU s", "CPU ratio", "peak RSS"))
        for name in tools("", ""):
            runs = results[(kind, name)]
            best = min(t for t, _, _ in runs)
            median = statistics.median(t for t, _, _ in runs)
            cpu = min(c for _, c, _ in runs)
            peak = max(p for _, _, p in runs)
            print("  %-8s %8.3f %9.3f %7.0f %9.2fx %8.2f %9.2fx %6.1f MiB" % (
                name, best, median, total / best / 1e6, base / best, cpu,
                base_cpu / cpu if cpu else 0, peak / 1024))


if __name__ == "__main__":
    main()
