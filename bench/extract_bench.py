#!/usr/bin/env python3
"""Extraction benchmark: qsfx extract beside bsdtar, Info-ZIP unzip, 7z and
Python's zipfile on one deterministic corpus, zipped with `zip -r -9` and
`zip -r -0`, and the self-extractor of the deflated archive run by the stub
under Wine (`-auto` into a folder). The tools run interleaved, round after
round, each into a fresh output folder. Reported: best and median wall time,
throughput, CPU time (user + system; steadier than wall time on a shared
machine; for the stub also the wineserver's) and peak resident memory, all
from /usr/bin/time -v. The ratios are bsdtar's figure over the tool's (above
1: faster than bsdtar); the summary gives the stub's time over qsfx extract's
and qsfx extract's over bsdtar's, from the same rounds. Figures, not a
pass/fail test.

The stub needs Wine and Xvfb: the script runs itself again inside
tests/wine/run_under_wine.sh (a private display and prefix) unless --no-stub.

usage: bench/extract_bench.py [--rounds N] [--stub-rounds N] [--no-stub]
                              [--baseline-stub EXE] [--work DIR] [--size-mb M]
"""

import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
QSFX = os.path.join(ROOT, "build", "bin", "qsfx")
STUB = os.path.join(ROOT, "build", "bin", "qsfx-stub.exe")
WINE_RUNNER = os.path.join(ROOT, "tests", "wine", "run_under_wine.sh")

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


WINDOWS_DEVICES = {"CON", "PRN", "AUX", "NUL"} | {"%s%d" % (d, n) for d in ("COM", "LPT")
                                                  for n in range(1, 10)}


def windows_name(relpath, taken):
    """True when Windows can hold RELPATH beside the names in TAKEN (lower
    case, updated): the stub runs the same corpus, on a file system where
    names differ by more than case and some characters are reserved."""
    for part in relpath.split(os.sep):
        if (any(c in '<>:"|?*\\' or ord(c) < 32 for c in part) or part.endswith((".", " "))
                or part.split(".")[0].rstrip(" ").upper() in WINDOWS_DEVICES):
            return False
    folded = relpath.lower()
    if folded in taken:
        return False
    taken.add(folded)
    return True


def build_corpus(corpus, scale):
    if os.path.isdir(corpus):
        return
    staging = corpus + ".partial"
    shutil.rmtree(staging, ignore_errors=True)
    taken = set()
    for label, top, cap_mb in SOURCES:
        left = int(cap_mb * scale) << 20
        for path in sorted_files(top):
            try:
                size = os.path.getsize(path)
            except OSError:
                continue
            if size > MAX_FILE or size > left:
                continue
            if not windows_name(os.path.join(label, os.path.relpath(path, top)), taken):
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


# ---- the stub under Wine ----------------------------------------------------


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wineserver_cpu():
    """CPU seconds used so far by this session's wineserver (0 when it is
    not found): the one whose environment names our WINEPREFIX."""
    prefix = os.environ.get("WINEPREFIX", "").encode()
    tick = os.sysconf("SC_CLK_TCK")
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % pid) as f:
                if f.read().strip() != "wineserver":
                    continue
            with open("/proc/%s/environ" % pid, "rb") as f:
                if b"WINEPREFIX=" + prefix not in f.read().split(b"\0"):
                    continue
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / tick
        except OSError:
            continue
    return 0.0


def build_sfx(archive, exe, stub=None):
    subprocess.run([QSFX, "build", archive, "-o", exe] + (["--stub", stub] if stub else []),
                   check=True, stdout=subprocess.DEVNULL)


def run_stub(exe, out):
    """Runs the self-extractor with -auto into OUT; returns wall time, CPU
    time (the program's and the wineserver's) and peak RSS, like timed().
    Wine's output goes to a file, never a pipe (see tests/wine/winelib.py)."""
    before = wineserver_cpu()
    with open(os.path.join(os.path.dirname(out), "stub-output.txt"), "wb") as log:
        start = time.perf_counter()
        r = subprocess.run(["/usr/bin/time", "-v", "-o", log.name + ".time", "wine", exe,
                            "-auto", windows_path(out)], stdin=subprocess.DEVNULL, stdout=log,
                           stderr=log)
        elapsed = time.perf_counter() - start
    if r.returncode != 0:
        raise RuntimeError("the stub ended with status %d" % r.returncode)
    cpu, peak = 0.0, 0
    with open(log.name + ".time") as f:
        for line in f:
            if "Maximum resident set size" in line:
                peak = int(line.split(":")[1])
            if "User time (seconds)" in line or "System time (seconds)" in line:
                cpu += float(line.split(":")[1])
    return elapsed, cpu + wineserver_cpu() - before, peak


def check_output(out, corpus):
    """The stub's output holds the corpus: the same files, the same bytes."""
    want = {os.path.relpath(p, corpus): p for p in sorted_files(corpus)}
    got = {os.path.relpath(p, out): p for p in sorted_files(out)}
    if set(want) != set(got):
        raise RuntimeError("the stub's output lists other files than the corpus")
    for name, path in want.items():
        if not filecmp.cmp(path, got[name], shallow=False):
            raise RuntimeError("the stub's %s differs from the corpus" % name)


def stub_available():
    return all(shutil.which(t) for t in ("wine", "Xvfb")) and os.path.exists(STUB)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--stub-rounds", type=int, default=2,
                        help="rounds of the stub under Wine (at most --rounds)")
    parser.add_argument("--no-stub", action="store_true", help="leave the stub out")
    parser.add_argument("--baseline-stub", metavar="EXE",
                        help="another stub to time beside ours (e.g. an older build)")
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--size-mb", type=float, default=170,
                        help="approximate corpus size (scales every source)")
    args = parser.parse_args()
    if not os.path.exists(QSFX):
        sys.exit("build qsfx first (make native)")
    use_stub = not args.no_stub and args.rounds > 0 and args.stub_rounds > 0
    if use_stub and not stub_available():
        print("(no Wine, Xvfb or build/bin/qsfx-stub.exe: the stub is left out)")
        use_stub = False
    if use_stub and os.environ.get("QSFX_UNDER_WINE") != "1":
        # Once more, inside a Wine session of its own.
        os.execv(WINE_RUNNER, [WINE_RUNNER, sys.executable, os.path.abspath(__file__)]
                 + sys.argv[1:])
    os.makedirs(args.work, exist_ok=True)
    scale = args.size_mb / 170.0
    # "w": names Windows can hold (earlier corpora may have had others).
    corpus = os.path.join(args.work, "corpus-w%g" % args.size_mb)
    build_corpus(corpus, scale)
    total = corpus_bytes(corpus)
    archives = {"deflated": corpus + "-9.zip", "stored": corpus + "-0.zip"}
    make_zip(corpus, archives["deflated"], "-9")
    make_zip(corpus, archives["stored"], "-0")
    files = sum(1 for _ in sorted_files(corpus))
    print("corpus: %d files, %.1f MB; deflated archive %.1f MB, stored %.1f MB" % (
        files, total / 1e6, os.path.getsize(archives["deflated"]) / 1e6,
        os.path.getsize(archives["stored"]) / 1e6))

    if args.rounds < 1:
        return
    out = os.path.join(args.work, "out")
    sfx = archives["deflated"][:-len(".zip")] + ".exe"
    stubs = {}
    if use_stub:
        stubs["stub"] = sfx
        build_sfx(archives["deflated"], sfx)
        if args.baseline_stub:
            stubs["baseline"] = sfx[:-len(".exe")] + "-baseline.exe"
            build_sfx(archives["deflated"], stubs["baseline"], os.path.abspath(args.baseline_stub))
        # The first program of a session starts Wine's desktop and services.
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        run_stub(sfx, out)
        check_output(out, corpus)
    results = {}
    for rnd in range(args.rounds):
        for kind, archive in archives.items():
            runs = list(tools(archive, out).items())
            if kind == "deflated" and rnd < args.stub_rounds:
                runs[:0] = [(name, None) for name in stubs]
            for name, command in runs:
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                subprocess.run(["sync"])
                figures = run_stub(stubs[name], out) if command is None else timed(command)
                results.setdefault((kind, name), []).append(figures)
    shutil.rmtree(out, ignore_errors=True)

    for kind in archives:
        print("\n%s archive (%d rounds, MB/s of uncompressed output):" % (kind, args.rounds))
        base = min(t for t, _, _ in results[(kind, "bsdtar")])
        base_cpu = min(c for _, c, _ in results[(kind, "bsdtar")])
        print("  %-8s %8s %9s %7s %10s %8s %10s %10s" % (
            "tool", "best s", "median s", "MB/s", "vs bsdtar", "CPU s", "CPU ratio", "peak RSS"))
        for name in ["stub", "baseline"] + list(tools("", "")):
            if (kind, name) not in results:
                continue
            runs = results[(kind, name)]
            best = min(t for t, _, _ in runs)
            median = statistics.median(t for t, _, _ in runs)
            cpu = min(c for _, c, _ in runs)
            peak = max(p for _, _, p in runs)
            print("  %-8s %8.3f %9.3f %7.0f %9.2fx %8.2f %9.2fx %6.1f MiB" % (
                name, best, median, total / best / 1e6, base / best, cpu,
                base_cpu / cpu if cpu else 0, peak / 1024))

    # The ratios the goals speak of, best against best from the same rounds.
    def best(kind, name):
        return min(t for t, _, _ in results[(kind, name)])
    print("\nratios (best wall times of this run):")
    for kind in archives:
        print("  %s: qsfx extract / bsdtar %.2f, unzip / bsdtar %.2f" % (
            kind, best(kind, "qsfx") / best(kind, "bsdtar"),
            best(kind, "unzip") / best(kind, "bsdtar")))
    if ("deflated", "stub") in results:
        print("  deflated: stub under Wine / qsfx extract %.2f (stub %.2f s, %d round(s))" % (
            best("deflated", "stub") / best("deflated", "qsfx"), best("deflated", "stub"),
            len(results[("deflated", "stub")])))
    if ("deflated", "baseline") in results:
        print("  deflated: baseline stub under Wine / qsfx extract %.2f (%.2f s)" % (
            best("deflated", "baseline") / best("deflated", "qsfx"), best("deflated", "baseline")))


if __name__ == "__main__":
    main()
