#!/usr/bin/env python3
"""Writes qsfx's manual page (roff, section 1) from its own help texts.

    gen_manpage.py QSFX OUT.1

Runs `QSFX --version`, `QSFX --help` and `QSFX COMMAND --help` for every
command the main help lists, and turns them into sections: the usage lines
become the synopsis, lines that start with an option become tagged
paragraphs (their indented continuation lines join them), other lines are
running text. Beyond the help texts the page has only a FILES section on
where qsfx finds its stub.
"""
import re
import subprocess
import sys

OPTION = re.compile(r"^  (-\S.*?)(?:\s{2,}(\S.*))?$")
COMMAND = re.compile(r"^  (qsfx \S+.*?)\s{2,}(\S.*)$")
CONTINUATION = re.compile(r"^\s{4,}(\S.*)$")


def roff(text):
    """Escapes text for roff: backslashes, hyphens, a leading dot or quote."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


def help_text(qsfx, *args):
    done = subprocess.run([qsfx, *args], capture_output=True, text=True)
    if done.returncode != 0 or not done.stdout:
        raise SystemExit(f"gen_manpage: {qsfx} {' '.join(args)} failed ({done.returncode})")
    return done.stdout.splitlines()


def split_usage(lines):
    """The usage lines (the first and those indented under it), then the rest."""
    usage = []
    rest = list(lines)
    while rest and (not usage and rest[0].startswith("usage:") or
                    usage and rest[0].startswith("       ")):
        line = rest.pop(0)[len("usage: "):].strip()
        if usage and not line.startswith("qsfx "):
            usage[-1] += " " + line  # a usage line continued
        else:
            usage.append(line)
    return usage, rest


def body(lines, out):
    """Running text and tagged option paragraphs."""
    tagged = False
    for line in lines:
        if not line.strip() or line.strip() == "Options:":
            continue
        m = OPTION.match(line) or COMMAND.match(line)
        if m:
            out.append(".TP")
            out.append("\\fB" + roff(m.group(1)) + "\\fR")
            if m.group(2):
                out.append(roff(m.group(2)))
            tagged = True
            continue
        m = CONTINUATION.match(line)
        if m and tagged:
            out.append(roff(m.group(1)))
            continue
        out.append(".PP" if tagged else ".br")
        tagged = False
        out.append(roff(line.strip()))


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    qsfx, output = argv[1], argv[2]
    version = help_text(qsfx, "--version")[0].strip()
    main_help = help_text(qsfx, "--help")
    commands = []
    for line in main_help:
        m = COMMAND.match(line)
        if m and m.group(1).split()[1] != "help":
            commands.append(m.group(1).split()[1])

    out = [
        f'.TH QSFX 1 "" "{roff(version)}" "User Commands"',
        ".SH NAME",
        "qsfx \\- make, inspect, verify, extract and test self\\-extracting ZIP files for Windows",
        ".SH SYNOPSIS",
        ".nf",
    ]
    sections = []
    for command in commands:
        usage, rest = split_usage(help_text(qsfx, command, "--help"))
        out.extend(roff(u) for u in usage)
        sections.append((command, usage, rest))
    out.append(roff("qsfx --help | --version"))
    out.append(".fi")
    out.append(".SH DESCRIPTION")
    _, rest = split_usage(main_help)
    body(rest, out)
    for command, usage, rest in sections:
        out.append(f'.SH "QSFX {command.upper()}"')
        out.append(".nf")
        out.extend(roff(u) for u in usage)
        out.append(".fi")
        out.append(".PP")
        body(rest, out)
    out.append(".SH FILES")
    out.append(".TP")
    out.append(".I qsfx\\-stub.exe")
    out.append(roff("The stub that qsfx build uses without --stub: beside the qsfx program, "
                    "else in ../lib/qsfx/ from its folder."))
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
