#!/usr/bin/env python3
"""Writes the web page's notices: the copyright and licence of every library compiled into it.

    scripts/web_notices.py DEPS_PREFIX > web/NOTICES.txt

DEPS_PREFIX is the prefix of scripts/web-deps.sh, whose src/ holds Debian's source packages of
the libraries. Of each library, the notices are those of the source files whose objects are in
its archive, as the machine-readable debian/copyright gives them (the last matching Files
paragraph of a file is its own), followed by the licence paragraphs they name. Highway and
Emscripten's runtime come from their installed Debian copyright files; licences Debian keeps
in /usr/share/common-licenses are written out in full. The zip library beside the page
(fflate.js) comes from the npm package that web/package-lock.json names, installed in
web/node_modules by npm ci.
"""

import fnmatch
import json
import os
import re
import subprocess
import sys

COMMON_LICENSES = "/usr/share/common-licenses"

# Library name, source package, archives in DEPS_PREFIX/lib, and header-only code of its own
# that is compiled in but has no object of its own.
LIBRARIES = [
    ("zlib", "zlib", ["libz.a"], []),
    ("libpng", "libpng1.6", ["libpng16.a"], []),
    ("libjpeg-turbo", "libjpeg-turbo", ["libjpeg.a"], []),
    ("libopenmpt", "libopenmpt", ["libopenmpt.a"], ["src/mpt/base/macros.hpp"]),
    ("SDL2", "libsdl2", ["libSDL2.a"], []),
]

# What the compiler adds to every page: its JavaScript runtime, the C and C++ libraries, the
# compiler's helpers and the allocator.
EMSCRIPTEN_FILES = [
    "src/library.js",
    "system/lib/sbrk.c",
    "system/lib/dlmalloc.c",
    "system/lib/libc/emscripten_memcpy.c",
    "system/lib/libc/musl/src/string/strlen.c",
    "system/lib/libc/musl/src/math/sinf.c",
    "system/lib/libc/musl/src/stdio/vfprintf.c",
    "system/lib/libcxx/src/string.cpp",
    "system/lib/libcxx/include/vector",
    "system/lib/libcxxabi/src/cxa_exception.cpp",
    "system/lib/compiler-rt/lib/builtins/multi3.c",
]


def paragraphs(path):
    """DEP-5 paragraphs as lists of (field, value) in order, continuation lines kept."""
    result, fields = [], []
    with open(path, encoding="utf-8") as text:
        for line in text.read().splitlines():
            if not line.strip():
                if fields:
                    result.append(fields)
                fields = []
            elif line[0] in " \t" and fields:
                fields[-1] = (fields[-1][0], fields[-1][1] + "\n" + line)
            elif ":" in line:
                name, value = line.split(":", 1)
                fields.append((name, value.strip()))
    if fields:
        result.append(fields)
    return result


def field(fields, name):
    for key, value in fields:
        if key.lower() == name.lower():
            return value
    return None


def render(fields):
    lines = []
    for key, value in fields:
        first, *rest = value.split("\n")
        lines.append(f"{key}: {first}".rstrip())
        lines.extend(rest)
    return "\n".join(lines)


def licence_names(expression):
    return [n for n in re.split(r"\s+(?:or|and|with)\s+|[,()]", expression.split("\n")[0]) if n.strip()]


def notices(copyright_file, files):
    """The Files paragraphs that own `files`, then the licence paragraphs they name."""
    parsed = paragraphs(copyright_file)
    file_paragraphs = [p for p in parsed if field(p, "Files") is not None]
    licence_paragraphs = {field(p, "License").split("\n")[0].strip(): p for p in parsed
                          if field(p, "Files") is None and field(p, "License") is not None}
    used = []
    for name in files:
        owner = None
        for paragraph in file_paragraphs:
            if any(fnmatch.fnmatchcase(name, pattern) for pattern in field(paragraph, "Files").split()):
                owner = paragraph
        if owner is not None and owner not in used:
            used.append(owner)
    used.sort(key=file_paragraphs.index)
    named = []
    for paragraph in used:
        for name in licence_names(field(paragraph, "License")):
            name = name.strip()
            if name in licence_paragraphs and name not in named:
                named.append(name)
    out = [render(p) for p in used] + [render(licence_paragraphs[n]) for n in named]
    full = []
    for name in named + [n.strip() for p in used for n in licence_names(field(p, "License"))]:
        base = name.split("~")[0].split("+")[0]
        if os.path.isfile(os.path.join(COMMON_LICENSES, base)) and base not in full:
            full.append(base)
    for base in full:
        with open(os.path.join(COMMON_LICENSES, base), encoding="utf-8") as text:
            out.append(f"The text of {base}, from {COMMON_LICENSES}/{base}:\n\n" + text.read().rstrip())
    return "\n\n".join(out)


def compiled_sources(archive, tree):
    """Source files of `tree` whose names match the archive's objects."""
    members = subprocess.run(["emar", "t", archive], check=True, capture_output=True,
                             text=True).stdout.split()
    stems = set()
    for member in members:
        stem = re.sub(r"\.o(bj)?$", "", member)
        stem = re.sub(r"\.(c|cc|cpp|cxx)$", "", stem)
        stems.add(re.sub(r"^lib\w+_la-", "", stem))
    found = []
    for folder, subfolders, names in os.walk(tree):
        subfolders[:] = sorted(d for d in subfolders if d not in (".pc", "debian"))
        for name in sorted(names):
            stem, extension = os.path.splitext(name)
            if extension in (".c", ".cc", ".cpp", ".cxx") and stem in stems:
                found.append(os.path.relpath(os.path.join(folder, name), tree))
    return found


def source_tree(sources, package):
    trees = [d for d in sorted(os.listdir(sources))
             if d.startswith(package + "-") and os.path.isdir(os.path.join(sources, d))]
    if not trees:
        sys.exit(f"web_notices: no source of {package} in {sources}")
    tree = os.path.join(sources, trees[0])
    with open(os.path.join(tree, "debian", "changelog"), encoding="utf-8") as text:
        version = re.match(r"\S+ \(([^)]+)\)", text.readline()).group(1)
    return tree, version


def installed_version(package):
    return subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], check=True,
                          capture_output=True, text=True).stdout


def section(title, body):
    return f"{'=' * 78}\n{title}\n{'=' * 78}\n\n{body}\n"


def npm_package(root, package, shipped_as):
    folder = os.path.join(root, "web", "node_modules", package)
    with open(os.path.join(folder, "package.json"), encoding="utf-8") as text:
        meta = json.load(text)
    with open(os.path.join(folder, "LICENSE"), encoding="utf-8") as text:
        licence = text.read().rstrip()
    return section(f"{package} (npm package {package} {meta['version']}, shipped as {shipped_as})",
                   f"License: {meta['license']}\n\n{licence}")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    prefix = sys.argv[1]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with open(os.path.join(root, "LICENSE"), encoding="utf-8") as text:
        own = text.read().rstrip()
    parts = ["""Notices of the Sprite web page

The page (sprite.js, sprite.wasm, sprite.data) holds Sprite, under the MIT licence below,
and the libraries that follow, compiled into it, each under its own licence. Each library's
notices are those of its files that the page contains, as Debian's machine-readable copyright
file of its source package gives them. Beside it, fflate.js holds the zip library with which
the page makes and reads the zips of shared demos, under its own licence, the last below.

This software is based in part on the work of the Independent JPEG Group.
""", section("Sprite", own)]
    for name, package, archives, headers in LIBRARIES:
        tree, version = source_tree(os.path.join(prefix, "src"), package)
        files = list(headers)
        for archive in archives:
            files += compiled_sources(os.path.join(prefix, "lib", archive), tree)
        body = notices(os.path.join(tree, "debian", "copyright"), files)
        parts.append(section(f"{name} (Debian source package {package} {version})", body))
    highway = notices("/usr/share/doc/libhwy-dev/copyright", ["hwy/highway.h"])
    parts.append(section(f"Highway (Debian package libhwy-dev {installed_version('libhwy-dev')})",
                         highway))
    runtime = notices("/usr/share/doc/emscripten/copyright", EMSCRIPTEN_FILES)
    parts.append(section("Emscripten's runtime: its JavaScript library, musl, libc++, libc++abi, "
                         f"compiler-rt, dlmalloc\n(Debian package emscripten "
                         f"{installed_version('emscripten')})", runtime))
    parts.append(npm_package(root, "fflate", "fflate.js"))
    sys.stdout.write("\n".join(parts))


main()
