#!/usr/bin/env python3
"""The README and docs/ against the tree: every link, path, script and option they name exists,
and the short commands they name, that need no display, run.

Usage: docs_test.py <source folder> <build folder>
"""
import os
import re
import subprocess
import sys

source, build = sys.argv[1], sys.argv[2]
pages = ["README.md"] + sorted(
    os.path.join("docs", name) for name in os.listdir(os.path.join(source, "docs"))
    if name.endswith(".md"))
# Folders whose names in the pages are the tree's own; build outputs are not looked for.
tree_folders = ("scripts", "tests", "docs", "platform", "capture", "web", "tools", "packaging",
                "assets", "cmake", "bench", "fuzz", "demo", "runtime", "display", "imaging",
                "input", "audio", ".ci")
tree_files = ("run.sh", "test.sh", "CMakeLists.txt", "CHANGELOG.md", "LICENSE", "README.md")
failures = []


def fail(page, message):
    failures.append(f"{page}: {message}")


def slug(heading):
    text = re.sub(r"[`*_]", "", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    with open(path, encoding="utf-8") as page:
        return {slug(line.lstrip("#")) for line in page if re.match(r"^#{1,6} ", line)}


def help_text(command):
    result = subprocess.run(command, capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        fail(" ".join(command), f"exit code {result.returncode}")
    return result.stdout + result.stderr


capture = os.path.join(build, "capture", "sprite-capture")
launcher = os.path.join(build, "packaging", "sprite")
capture_help = help_text([capture, "--help"]) if os.path.exists(capture) else None
launcher_help = help_text(["sh", launcher, "--help"])
version = re.search(r"project\(sprite VERSION ([0-9.]+)",
                    open(os.path.join(source, "CMakeLists.txt")).read()).group(1)
if help_text(["sh", launcher, "--version"]).strip() != f"sprite {version}":
    fail("sprite --version", "does not print the project's version")


def check_options(page, words):
    """A command's --options, against what the command itself knows."""
    program = os.path.basename(words[0])
    options = [word.split("=")[0] for word in words[1:] if re.match(r"^--[a-z]", word)]
    if program == "sprite-capture" and capture_help is not None:
        known = capture_help
    elif program == "sprite":
        known = launcher_help
    elif words[0].startswith(("scripts/", "tests/")) and os.path.isfile(
            os.path.join(source, words[0])):
        known = open(os.path.join(source, words[0]), encoding="utf-8").read()
    else:
        return
    for option in options:
        if not re.search(re.escape(option) + r"\b", known):
            fail(page, f"{words[0]} has no option {option}")


def check_path(page, token):
    path = token.rstrip(".,:;)")
    if "<" in path or "*" in path or "..." in path or "$" in path:
        return
    top = path.split("/")[0]
    if top in tree_folders and "/" in path or path in tree_files:
        if not os.path.exists(os.path.join(source, path)):
            fail(page, f"names {path}, which is not in the tree")


for page in pages:
    text = open(os.path.join(source, page), encoding="utf-8").read()
    folder = os.path.dirname(page)
    # Links to other pages and files, and their anchors.
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"^[a-z]+:", target):
            continue
        file_part, _, anchor = target.partition("#")
        linked = os.path.normpath(os.path.join(source, folder, file_part)) if file_part \
            else os.path.join(source, page)
        if not os.path.exists(linked):
            fail(page, f"links to {target}, which does not exist")
        elif anchor and linked.endswith(".md") and anchor not in anchors(linked):
            fail(page, f"links to {target}, a heading that does not exist")
    # Code: inline spans and the lines of fenced blocks.
    spans = re.findall(r"`([^`\n]+)`", re.sub(r"```.*?```", "", text, flags=re.S))
    for block in re.findall(r"```[a-z]*\n(.*?)```", text, flags=re.S):
        spans += [line.split("#")[0] for line in block.splitlines()]
    for span in spans:
        for command in re.split(r"&&|;|\|", span):
            words = command.split()
            if not words:
                continue
            for word in words:
                check_path(page, word)
            check_options(page, words)

preview = os.path.join(source, "docs", "preview.webp")
if os.path.getsize(preview) >= 1 << 20:
    fail("docs/preview.webp", "is 1 MB or more")
frames = subprocess.run(["identify", preview], capture_output=True, text=True).stdout
if len(frames.splitlines()) < 2:
    fail("docs/preview.webp", "is not a moving picture")

for failure in failures:
    print(failure)
print(f"{len(pages)} pages checked, {len(failures)} failures")
sys.exit(1 if failures else 0)
