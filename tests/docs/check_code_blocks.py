#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks every fenced code block of README.md and docs/*.md by its info string.

  c, cpp                 compile as a fragment inside a function, after the library's header and
                         the standard headers a host would include
  c whole, cpp whole     compile as a translation unit of its own
  c windows whole        the same with the mingw-w64 cross compiler (skipped when it is missing)
  ini                    parse through the library's velmora.ini reader with no problem line
  python                 compile
  sh runnable            run with bash -e in a scratch folder
Anything else (text, a plain sh) is shown only. Every failing block is named by file and line.
"""
import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^ {0,3}(`{3,})(.*)$")

C_HEADERS = ["stdint.h", "stdio.h", "stdlib.h", "string.h", "sys/stat.h", "velmora/velmora.h"]
CPP_HEADERS = ["cstdint", "cstdio", "cstdlib", "cstring", "filesystem", "string",
               "velmora/velmora.h"]


def blocks(path):
    """(first line number, info words, text) of each fenced block."""
    lines = path.read_text(encoding="utf-8").splitlines()
    i = 0
    while i < len(lines):
        match = FENCE.match(lines[i])
        if not match:
            i += 1
            continue
        fence, info = match.group(1), match.group(2).strip().split()
        body = []
        start = i + 1
        i += 1
        while i < len(lines) and not re.match(r"^ {0,3}" + fence + r"`*\s*$", lines[i]):
            body.append(lines[i])
            i += 1
        i += 1
        yield start + 1, info, "\n".join(body) + "\n"


def compile_block(compiler, language, whole, text, flags, scratch):
    if whole:
        source = text
    else:
        headers = C_HEADERS if language == "c" else CPP_HEADERS
        source = "".join("#include <%s>\n" % h for h in headers)
        source += "void velmora_docs_fragment(void) {\n#line 1\n%s}\n" % text
    suffix = ".c" if language == "c" else ".cpp"
    file = scratch / ("block" + suffix)
    file.write_text(source, encoding="utf-8")
    standard = "-std=c11" if language == "c" else "-std=c++20"
    result = subprocess.run([compiler, standard, "-fsyntax-only", "-Wall", "-Wextra", "-Werror",
                             "-Wno-unused-variable", "-Wno-unused-but-set-variable", *flags,
                             str(file)], capture_output=True, text=True)
    return result.returncode == 0, result.stdout + result.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cc", required=True)
    parser.add_argument("--cxx", required=True)
    parser.add_argument("--mingw-cc", default="")
    parser.add_argument("--include", action="append", default=[])
    parser.add_argument("--ini-check", required=True)
    options = parser.parse_args()

    root = pathlib.Path(options.root)
    documents = [root / "README.md"] + sorted((root / "docs").glob("*.md"))
    flags = ["-I" + d for d in options.include]
    failures = []
    counts = {}
    with tempfile.TemporaryDirectory(prefix="velmora-docs-") as scratch_name:
        scratch = pathlib.Path(scratch_name)
        for document in documents:
            for line, info, text in blocks(document):
                where = "%s:%d" % (document.relative_to(root), line)
                kind = info[0] if info else ""
                words = set(info[1:])
                ok, output = True, ""
                if kind in ("c", "cpp"):
                    if "windows" in words:
                        if not options.mingw_cc:
                            counts["skipped (no mingw-w64)"] = counts.get(
                                "skipped (no mingw-w64)", 0) + 1
                            continue
                        compiler = options.mingw_cc
                    else:
                        compiler = options.cc if kind == "c" else options.cxx
                    ok, output = compile_block(compiler, kind, "whole" in words, text, flags,
                                               scratch)
                elif kind == "ini":
                    result = subprocess.run([options.ini_check, where], input=text,
                                            capture_output=True, text=True)
                    ok, output = result.returncode == 0, result.stdout + result.stderr
                elif kind == "python":
                    try:
                        compile(text, where, "exec")
                    except SyntaxError as error:
                        ok, output = False, str(error)
                elif kind == "sh" and "runnable" in words:
                    folder = scratch / ("run%d" % len(counts))
                    folder.mkdir(exist_ok=True)
                    result = subprocess.run(["bash", "-e", "-c", text], cwd=folder,
                                            capture_output=True, text=True, timeout=60)
                    ok, output = result.returncode == 0, result.stdout + result.stderr
                    shutil.rmtree(folder, ignore_errors=True)
                else:
                    continue
                label = " ".join(info)
                counts[label] = counts.get(label, 0) + 1
                if not ok:
                    failures.append("%s: ```%s block:\n%s" % (where, label, output))
    for label, count in sorted(counts.items()):
        print("%s: %d block(s)" % (label, count))
    if failures:
        print("\n".join(failures), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
