"""Branding under Wine: Windows itself reads the version information and the
icon that `qsfx build` wrote into a self-extractor (a MinGW probe calling
GetFileVersionInfoA and LoadImageA), and --no-archiver-button leaves the
dialog without Run Quillo, the buttons below it moved up a place (About
still there, with the product's version)."""

import struct
import subprocess
import zipfile
from pathlib import Path

import pytest

import dialog_support as d
from dialog_support import probe_tool  # noqa: F401 (fixtures)
import winelib as w

pytestmark = pytest.mark.usefixtures("built")

ROOT = Path(__file__).resolve().parents[2]
VERSION = (ROOT / "VERSION").read_text().strip()

# Prints the file's version strings (from the translation it lists) and the
# size and centre pixel (RGB) of its icon 1 at 32x32.
VERSION_PROBE = r"""
#include <windows.h>
#include <stdio.h>
int main(int argc, char** argv) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(argv[1], &ignored);
  if (size) {
    char* block = (char*)malloc(size);
    GetFileVersionInfoA(argv[1], 0, size, block);
    WORD* translation = NULL;
    UINT length = 0;
    VerQueryValueA(block, "\\VarFileInfo\\Translation", (void**)&translation, &length);
    const char* names[] = {"ProductName", "ProductVersion", "FileVersion", "CompanyName",
                           "FileDescription"};
    for (int i = 0; i < 5; ++i) {
      char path[128];
      char* value = NULL;
      sprintf(path, "\\StringFileInfo\\%04x%04x\\%s", translation ? translation[0] : 0x409,
              translation ? translation[1] : 1200, names[i]);
      if (VerQueryValueA(block, path, (void**)&value, &length) && value)
        printf("%s=%s\n", names[i], value);
    }
  } else {
    printf("no version information\n");
  }
  HMODULE module = LoadLibraryExA(argv[1], NULL, LOAD_LIBRARY_AS_DATAFILE);
  HICON icon = module ? (HICON)LoadImageA(module, MAKEINTRESOURCEA(1), IMAGE_ICON, 32, 32, 0) : 0;
  ICONINFO info;
  if (icon && GetIconInfo(icon, &info)) {
    BITMAP bm;
    GetObjectA(info.hbmColor, sizeof bm, &bm);
    HDC dc = CreateCompatibleDC(NULL);
    SelectObject(dc, info.hbmColor);
    COLORREF c = GetPixel(dc, 16, 16);
    printf("icon=%dx%d %d,%d,%d\n", (int)bm.bmWidth, (int)bm.bmHeight, GetRValue(c), GetGValue(c),
           GetBValue(c));
  } else {
    printf("icon=none\n");
  }
  return 0;
}
"""


def bitmap_image(size, bgra):
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    mask_row = (size + 31) // 32 * 4
    return header + bytes(bgra) * (size * size) + b"\0" * (mask_row * size)


def icon_file(images):
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, blob in images:
        entries += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
        blobs += blob
    return head + entries + blobs


@pytest.fixture(scope="module")
def version_probe(tmp_path_factory):
    folder = tmp_path_factory.mktemp("probe")
    source = folder / "version.cpp"
    source.write_text(VERSION_PROBE)
    out = folder / "version.exe"
    subprocess.run([d.CC, "-O1", "-static", "-o", str(out), str(source), "-lversion",
                    "-luser32", "-lgdi32"], check=True, capture_output=True, timeout=120)
    return out


def read_branding(probe, exe):
    done = w.wine_run([probe, w.to_windows_path(exe)], timeout=60)
    assert done.returncode == 0, done.stderr
    return dict(line.split("=", 1) for line in done.stdout.splitlines() if "=" in line)


def sample_zip(folder):
    path = Path(folder) / "payload.zip"
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("readme.txt", "hello\n")
    return path


def test_windows_reads_the_version_information_and_icon(tmp_path, version_probe):
    source = sample_zip(tmp_path)
    plain = w.build_sfx(tmp_path / "plain.exe", source)
    # The stub's own: the product's version and our icon (32x32).
    own = read_branding(version_probe, plain)
    assert own["ProductVersion"] == VERSION and own["FileVersion"] == VERSION
    assert own["ProductName"] == "Quillo Self-Extractor"
    assert own["icon"].startswith("32x32 ")

    icon = tmp_path / "green.ico"
    icon.write_bytes(icon_file([(16, bitmap_image(16, (0, 0, 200, 255))),
                                (32, bitmap_image(32, (0, 160, 0, 255)))]))
    branded = w.build_sfx(tmp_path / "branded.exe", source, extra=[
        "--icon", icon, "--product-name", "Photo Album", "--product-version", "4.5.6",
        "--company", "Example Ltd", "--description", "Photo album setup"])
    assert read_branding(version_probe, branded) == {
        "ProductName": "Photo Album", "ProductVersion": "4.5.6", "FileVersion": "4.5.6",
        "CompanyName": "Example Ltd", "FileDescription": "Photo album setup",
        "icon": "32x32 0,160,0"}
    # The branded self-extractor starts and unzips like any other.
    target = tmp_path / "out"
    with d.dialog(branded) as (prog, title):
        assert w.set_text(title, 106, w.to_windows_path(target))
        assert w.click(title, 1)
        box = w.message_box(20000)
        assert box and box["text"] == "1 file(s) unzipped successfully", box
        w.answer("OK")
        w.click(title, 2)
        assert prog.wait(20) == 0
    assert (target / "readme.txt").read_text() == "hello\n"


def test_no_archiver_button_leaves_it_out_and_moves_the_rest_up(tmp_path):
    source = sample_zip(tmp_path)
    layouts = {}
    for name, extra in (("plain.exe", []), ("hidden.exe", ["--no-archiver-button"])):
        exe = w.build_sfx(tmp_path / name, source, extra=extra)
        with d.dialog(exe) as (prog, title):
            info = w.controls(title)
            layouts[name] = {c["id"]: c for c in info["controls"]}
            w.click(title, 2)
            assert prog.wait(20) == 0
    plain, hidden = layouts["plain.exe"], layouts["hidden.exe"]
    assert plain[113]["visible"] and "Quillo" in plain[113]["text"]
    assert 113 not in hidden
    # Close takes Run Quillo's place, About Close's and Help About's.
    for moved, place in ((2, 113), (112, 2), (104, 112)):
        assert hidden[moved]["rect"] == plain[place]["rect"], (moved, place)
    assert hidden[1]["rect"] == plain[1]["rect"]
    # A WM_COMMAND for the missing button does nothing: the dialog stays.
    # About, moved up, still answers, with the product's version.
    exe = tmp_path / "hidden.exe"
    with d.dialog(exe) as (prog, title):
        w.click(title, 113)
        assert w.wait_window(title, 1000)
        assert not w.message_box(500)
        w.click(title, 112)
        box = w.message_box(10000)
        assert box and box["text"].startswith(f"Quillo Self-Extractor {VERSION}\n"), box
        w.answer("OK")
        w.click(title, 2)
        assert prog.wait(20) == 0
