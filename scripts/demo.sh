#!/bin/sh
# The demo behind `make demo`: packs samples/demo into a self-extractor with
# the qsfx builder, runs it under Wine on a virtual display, presses Unzip,
# lists what it extracted, and takes screenshots of the dialog into
# build/demo/ (the main dialog, the meter during a run of a larger archive,
# the password prompt of an encrypted one, and the dialog in installer mode).
#
#   scripts/demo.sh                 (make demo builds everything first)
#   scripts/demo.sh --update-docs   also copies the screenshots into docs/
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# Outside the Wine session: check the build, then re-enter inside one.
if [ "${QSFX_UNDER_WINE:-}" != 1 ]; then
  for f in build/bin/qsfx build/bin/qsfx-stub.exe build/bin/uia.exe; do
    [ -f "$f" ] || { echo "demo: $f is missing; run 'make build' first" >&2; exit 1; }
  done
  exec sh tests/wine/run_under_wine.sh sh "$0" "$@"
fi

update_docs=0
[ "${1:-}" = --update-docs ] && update_docs=1

exec /usr/bin/python3 - "$update_docs" <<'EOF'
import os
import shutil
import subprocess
import sys
import time
import zipfile
from pathlib import Path

root = Path.cwd()
sys.path.insert(0, str(root / "tests" / "wine"))
import dialog_support as d  # noqa: E402
import winelib as w  # noqa: E402

update_docs = sys.argv[1] == "1"
demo = root / "build" / "demo"
shutil.rmtree(demo, ignore_errors=True)
demo.mkdir(parents=True)


def say(text):
    print("demo: " + text, flush=True)


def crop_to(window, shot, out):
    """Crops a full-screen shot to a window's rectangle."""
    left, top, right, bottom = window["rect"]
    subprocess.run(["convert", str(shot), "-crop",
                    "%dx%d+%d+%d" % (right - left, bottom - top, left, top),
                    "+repage", str(out)], check=True)
    shot.unlink()
    say("screenshot " + str(out.relative_to(root)))
    return out


def snap(window, name):
    return crop_to(window, w.screenshot(demo / ("full-" + name)), demo / name)


def set_folder(title, name):
    """A folder C:\\NAME of the Wine prefix; returns its Unix path."""
    assert w.set_text(title, 106, "C:\\" + name)
    return drive_c / name


def finish(title, prog):
    """Reads the result box, answers it, closes the dialog."""
    box = w.message_box(30000)
    if not box:
        sys.exit("demo: no result box appeared")
    say("the self-extractor says: " + box["text"])
    w.answer("OK")
    w.click(title, 2)
    status = prog.wait(60)
    say("exit status %d" % status)
    if status != 0:
        sys.exit("demo: the self-extractor failed")


session = d.dialog_session(demo)
probe = session.__enter__()
drive_c = Path(os.environ["WINEPREFIX"]) / "drive_c"

# The sample folder as a self-extractor; Unzip into build/demo/out.
exe = demo / "QuilloDemo.exe"
w.build_sfx(exe, root / "samples" / "demo")
say("built %s (%d bytes) from samples/demo" % (exe.relative_to(root), exe.stat().st_size))
title = w.main_dialog_title(exe.name)
with w.start(exe) as prog:
    dialog = w.wait_window(title, 20000)
    if not dialog:
        sys.exit("demo: the dialog did not appear")
    unzipped = set_folder(title, "Quillo Demo")
    time.sleep(0.3)
    snap(dialog, "dialog.png")
    w.click(title, 1)
    finish(title, prog)
out = demo / "out"
shutil.copytree(unzipped, out)
say("extracted files (copied from C:\\Quillo Demo to build/demo/out):")
subprocess.run(["ls", "-lR", str(out)], check=True)
same = subprocess.run(["diff", "-r", str(root / "samples" / "demo"), str(out)])
if same.returncode != 0:
    sys.exit("demo: the extracted files differ from samples/demo")
say("extracted files are identical to samples/demo")

# A larger archive (its end record lies beyond 512 KiB), so the meter
# replaces the status line at once; shot while the run is under way.
# Deflated zeros keep the file small and the run long enough to catch.
big_zip = demo / "large.zip"
with zipfile.ZipFile(big_zip, "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(4):
        with z.open("photos/holiday-%d.raw" % i, "w") as f:
            for _ in range(64):
                f.write(bytes(1 << 20))
big = demo / "QuilloLarge.exe"
w.build_sfx(big, big_zip)
title = w.main_dialog_title(big.name)
with w.start(big) as prog:
    dialog = w.wait_window(title, 20000)
    set_folder(title, "Holiday Photos")
    w.click(title, 1)

    def meter_under_way():
        return int(d.probe(probe, "meterpos", title)[0]) >= 30
    if not w.wait_until(meter_under_way, timeout=60, interval=0.02):
        say("the meter did not reach 30 % in time; the shot may show the end")
    snap(dialog, "meter.png")
    finish(title, prog)

# An encrypted archive: the password prompt before the run.
secret = demo / "secret"
secret.mkdir()
(secret / "diary.txt").write_text("Dear diary, today I packed a self-extractor.\n")
encrypted_zip = demo / "secret.zip"
subprocess.run(["zip", "-q", "-j", "-P", "quillo", str(encrypted_zip), str(secret / "diary.txt")],
               check=True)
locked = demo / "QuilloSecret.exe"
w.build_sfx(locked, encrypted_zip)
title = w.main_dialog_title(locked.name)
with w.start(locked) as prog:
    w.wait_window(title, 20000)
    secret_out = set_folder(title, "Secret")
    w.click(title, 1)
    prompt = w.wait_window("Quillo Self-Extractor - Password", 10000)
    w.set_text("Quillo Self-Extractor - Password", 402, "quillo")
    time.sleep(0.3)
    snap(prompt, "password.png")
    w.click("Quillo Self-Extractor - Password", 1)
    finish(title, prog)
say("unzipped: " + (secret_out / "diary.txt").read_text().strip())

# Installer mode: the dialog of a setup that runs its program in a new
# temporary folder; shot before Install, then closed.
payload = demo / "setup-payload"
payload.mkdir()
d.compile_program("int main() { return 0; }\n", payload / "setup.exe")
(payload / "readme.txt").write_text("Read me first.\n")
setup = demo / "Setup.exe"
w.build_sfx(setup, payload, extra=["--run", "setup.exe", "--temp"])
title = w.main_dialog_title(setup.name)
with w.windows_environment(TMP="C:\\Temp", TEMP="C:\\Temp"), w.start(setup) as prog:
    dialog = w.wait_window(title, 20000)
    time.sleep(0.3)
    snap(dialog, "installer.png")
    w.click(title, 2)
    status = prog.wait(60)
    say("installer mode: closed without installing, exit status %d" % status)

big_zip.unlink()
if update_docs:
    docs = root / "docs"
    docs.mkdir(exist_ok=True)
    for name in ("dialog.png", "meter.png", "password.png", "installer.png"):
        shutil.copy(demo / name, docs / name)
    say("screenshots copied into docs/")
session.__exit__(None, None, None)
say("done: screenshots in build/demo/")
EOF
