#!/usr/bin/env python3
"""Build benchmark: `qsfx build FOLDER` (default, --best, -j 1) beside
`zip -r -9` and `7z a -tzip -mx=9` on the extraction benchmark's corpus, on a
folder of incompressible files, and beside zopfli on a subset of the corpus.
Reported: the payload's size (the self-extractor less its stub, the whole
archive for the others; qsfx's entries carry an extended timestamp that
zip -X leaves out), wall time and CPU time (user + system, steadier on a
shared machine) from /usr/bin/time -v, best of the rounds, and each as a
ratio beside zip -9's (size and times below 1: smaller, faster). Figures, not
a pass/fail test.

zopfli has no ZIP mode and is slow: `zopfli --deflate` runs file by file with
fewer iterations than its default (--zopfli-iterations) on every n-th file of
the corpus (about --zopfli-mb MB), and the subset's figures compare the sum of
the entries' compressed data (a file stored when deflating does not make it
smaller), without the archives' headers.

usage: bench/build_bench.py [--size-mb M] [--rounds N] [--noise-mb M]
                            [--zopfli-mb M] [--zopfli-iterations N]
                            [--baseline-qsfx QSFX] [--work DIR]
BENCH_BUILD_MB, BENCH_BUILD_ROUNDS, BENCH_NOISE_MB and BENCH_ZOPFLI_MB give
the defaults of the sizes and rounds.
"""

import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from extract_bench import QSFX, ROOT, STUB, build_corpus, corpus_bytes, sorted_files  # noqa: E402


def env_number(name, default):
    return float(os.environ.get(name) or default)


def timed(command, cwd=None):
    """Wall time, CPU time (user + system) and standard output of one run."""
    start = time.perf_counter()
    r = subprocess.run(["/usr/bin/time", "-v", *command], capture_output=True, cwd=cwd)
    elapsed = time.perf_counter() - start
    if r.returncode != 0:
        raise RuntimeError("%s failed: %s" % (command[0], r.stderr.decode(errors="replace")[-2000:]))
    cpu = 0.0
    for line in r.stderr.decode(errors="replace").splitlines():
        if "User time (seconds)" in line or "System time (seconds)" in line:
            cpu += float(line.split(":")[1])
    return elapsed, cpu, r.stdout


def data_bytes(archive):
    with zipfile.ZipFile(archive) as z:
        return sum(i.compress_size for i in z.infolist())


def qsfx_payload(exe, stdout):
    start = re.search(rb"archive at 0x([0-9A-Fa-f]+)", stdout)
    return os.path.getsize(exe) - int(start.group(1), 16)


def tools(folder, out, baseline):
    """name: (command, working folder, archive, payload size from the run)."""
    def qsfx(program, *options):
        exe = out + ".exe"
        return ([program, "build", folder, "-o", exe, "--stub", STUB, *options], None, exe,
                lambda stdout: qsfx_payload(exe, stdout))
    whole = lambda stdout: os.path.getsize(out + ".zip")  # noqa: E731
    listed = {
        "zip -9": (["zip", "-r", "-q", "-X", "-9", out + ".zip", "."], folder, out + ".zip", whole),
        "7z -mx9": (["7z", "a", "-tzip", "-mx=9", "-bd", "-bso0", out + ".zip", "."], folder,
                    out + ".zip", whole),
        "qsfx": qsfx(QSFX),
        "qsfx -j 1": qsfx(QSFX, "-j", "1"),
        "qsfx --best": qsfx(QSFX, "--best"),
    }
    if baseline:
        listed["baseline qsfx"] = qsfx(baseline)
    return listed


def measure(folder, work, rounds, baseline, names=None):
    """{name: (payload bytes, compressed data bytes, best wall s, best CPU s)}."""
    results = {}
    for _ in range(rounds):
        for name, (command, cwd, archive, payload) in tools(folder, os.path.join(work, "out"),
                                                          baseline).items():
            if names and name not in names:
                continue
            if os.path.exists(archive):
                os.remove(archive)
            subprocess.run(["sync"])
            wall, cpu, stdout = timed(command, cwd)
            size = payload(stdout)
            data = data_bytes(archive)
            os.remove(archive)
            old = results.get(name)
            results[name] = (size, data, min(wall, old[2]) if old else wall,
                             min(cpu, old[3]) if old else cpu)
    return results


def report(title, results, column=0, extra=None):
    print("\n" + title)
    print("  %-15s %12s %8s %8s %8s %8s %8s" % (
        "tool", "bytes", "size", "wall s", "wall", "CPU s", "CPU"))
    base = results["zip -9"]
    rows = dict(results, **(extra or {}))
    for name, figures in rows.items():
        size, wall, cpu = figures[column], figures[2], figures[3]
        print("  %-15s %12d %7.4fx %8.2f %7.2fx %8.2f %7.2fx" % (
            name, size, size / base[column], wall, wall / base[2], cpu,
            cpu / base[3] if base[3] else 0))


def make_noise(folder, megabytes):
    """Incompressible files: many of 1 MiB, some of 8 MiB and two of 48 MiB
    (above the builder's big-file threshold), about `megabytes` MB in all."""
    if os.path.isdir(folder):
        return
    staging = folder + ".partial"
    shutil.rmtree(staging, ignore_errors=True)
    os.makedirs(staging)
    rng = random.Random(1)
    scale = megabytes / 356.0
    plan = [("small", 1, int(100 * scale)), ("medium", 8, int(20 * scale)),
            ("big", 48, int(round(2 * scale)))]
    for label, mib, count in plan:
        for n in range(count):
            with open(os.path.join(staging, "%s%03d.bin" % (label, n)), "wb") as out:
                out.write(rng.randbytes(mib << 20))
    os.rename(staging, folder)


def make_subset(corpus, subset, megabytes):
    """Every n-th file of the corpus, about `megabytes` MB."""
    if os.path.isdir(subset):
        return
    files = list(sorted_files(corpus))
    step = max(1, int(corpus_bytes(corpus) / (megabytes * 1e6)))
    staging = subset + ".partial"
    shutil.rmtree(staging, ignore_errors=True)
    for path in files[::step]:
        target = os.path.join(staging, os.path.relpath(path, corpus))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(path, target)
    os.rename(staging, subset)


def zopfli(subset, iterations):
    """Compressed data bytes (stored when not smaller), wall and CPU seconds
    of `zopfli --deflate` file by file."""
    data, wall, cpu = 0, 0.0, 0.0
    for path in sorted_files(subset):
        w, c, stdout = timed(["zopfli", "--deflate", "--i%d" % iterations, "-c", path])
        data += min(len(stdout), os.path.getsize(path))
        wall += w
        cpu += c
    return data, data, wall, cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mb", type=float, default=env_number("BENCH_BUILD_MB", 170),
                        help="approximate corpus size (scales every source)")
    parser.add_argument("--rounds", type=int, default=int(env_number("BENCH_BUILD_ROUNDS", 1)))
    parser.add_argument("--noise-mb", type=float, default=env_number("BENCH_NOISE_MB", 400),
                        help="size of the incompressible folder (0: none)")
    parser.add_argument("--zopfli-mb", type=float, default=env_number("BENCH_ZOPFLI_MB", 6),
                        help="size of the subset zopfli runs on (0: none)")
    parser.add_argument("--zopfli-iterations", type=int, default=5)
    parser.add_argument("--baseline-qsfx", metavar="QSFX",
                        help="another qsfx to time beside ours (e.g. an older build)")
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "bench"))
    args = parser.parse_args()
    if not os.path.exists(QSFX):
        sys.exit("build qsfx first (make native)")
    if not os.path.exists(STUB):
        subprocess.run(["make", "-C", ROOT, "stub"], check=True)
    baseline = os.path.abspath(args.baseline_qsfx) if args.baseline_qsfx else None
    os.makedirs(args.work, exist_ok=True)
    corpus = os.path.join(args.work, "corpus-w%g" % args.size_mb)
    build_corpus(corpus, args.size_mb / 170.0)
    total = corpus_bytes(corpus)
    print("build benchmark: %d CPUs online, best of %d round(s); ratios beside zip -9" % (
        os.cpu_count(), args.rounds))
    print("corpus: %d files, %.1f MB" % (sum(1 for _ in sorted_files(corpus)), total / 1e6))
    report("corpus, payload bytes:", measure(corpus, args.work, args.rounds, baseline))

    if args.noise_mb > 0:
        noise = os.path.join(args.work, "noise-%g" % args.noise_mb)
        make_noise(noise, args.noise_mb)
        print("\nincompressible folder: %d files, %.1f MB" % (
            sum(1 for _ in sorted_files(noise)), corpus_bytes(noise) / 1e6))
        report("incompressible folder, payload bytes:",
               measure(noise, args.work, args.rounds, baseline,
                       {"zip -9", "qsfx", "qsfx -j 1", "baseline qsfx"}))

    if args.zopfli_mb > 0:
        subset = os.path.join(args.work, "subset-w%g-%g" % (args.size_mb, args.zopfli_mb))
        make_subset(corpus, subset, args.zopfli_mb)
        results = measure(subset, args.work, 1, baseline)
        zopfli_row = {"zopfli --i%d" % args.zopfli_iterations: zopfli(subset,
                                                                     args.zopfli_iterations)}
        print("\nsubset for zopfli: %d files, %.1f MB (every n-th file of the corpus; zopfli "
              "--deflate --i%d file by file, one round)" % (
                  sum(1 for _ in sorted_files(subset)), corpus_bytes(subset) / 1e6,
                  args.zopfli_iterations))
        report("subset, compressed data bytes (headers left out):", results, 1, zopfli_row)


if __name__ == "__main__":
    main()
