#!/usr/bin/env python3
"""Checks that what the READMEs, docs/ and the man page sources name exists.

Usage: check_doc_paths.py ROOT

- A path that starts with one of ROOT's folders (host/page_renderer.h, cups/,
  tools/print/page_pipeline.*, compress/band_encoder_{sse2,avx2}.cpp) must
  exist beside the document that names it or below ROOT.
- A bare source file name in backquotes (`band_emitter.cpp`) must be a file
  somewhere below ROOT.
- A CamelCase name in backquotes (`WriteLines`, `JobSettings::copies`,
  `InspectCli.PicturesStayWithinTheirLimits`) must appear in a source file
  below ROOT, each part.

Prints one line per missing name, "DOC:LINE: NAME ...", and exits 1 if any.
"""
import glob
import os
import re
import sys

SKIP_DIRS = {".git", "node_modules"}
SOURCE_EXTENSIONS = (".h", ".cpp", ".c", ".sh", ".cmake", ".py", ".drv", ".in", ".txt",
                     ".json", ".bash", ".h2m")
BARE_FILE = re.compile(r"^[\w.-]+\.(?:h|cpp|c|sh|cmake|py|drv)$")
CAMEL = r"(?:[A-Z][a-z0-9]+){2,}[A-Za-z0-9]*|[A-Z][a-z0-9]+[A-Z]{2,}[A-Za-z0-9]*"
# WriteLines, WriteLines(), JobSettings::copies, and test names (Suite.Case).
SYMBOL = re.compile(r"^(?:(%s)(?:(?:::|\.)(\w+))?(?:\(\))?|([A-Z]\w*)\.(%s))$" % (CAMEL, CAMEL))
BACKQUOTED = re.compile(r"`([^`\n]+)`")


def walk(root):
    for top, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if d not in SKIP_DIRS and not d.startswith("build")]
        for name in files:
            yield os.path.join(top, name)


def expand(path):
    """Brace groups as the shell expands them, one level deep."""
    match = re.search(r"\{([^{}]*)\}", path)
    if not match:
        return [path]
    return [alternative for choice in match.group(1).split(",")
            for alternative in expand(path[:match.start()] + choice + path[match.end():])]


def exists(base, path):
    for candidate in expand(path):
        if not any(glob.glob(os.path.join(folder, candidate)) for folder in base):
            return False
    return True


def main(root):
    root = os.path.abspath(root)
    files = list(walk(root))
    names = {os.path.basename(f) for f in files}
    folders = sorted(d for d in os.listdir(root)
                     if os.path.isdir(os.path.join(root, d)) and d not in SKIP_DIRS
                     and not d.startswith("build"))
    path_pattern = re.compile(r"(?<![\w/.~$-])((?:%s)/[\w./{},*-]*)"
                              % "|".join(re.escape(d) for d in folders))
    words = set()
    for f in files:
        if f.endswith(SOURCE_EXTENSIONS) or os.path.basename(f) == "CMakeLists.txt":
            with open(f, encoding="utf-8", errors="replace") as source:
                words.update(re.findall(r"\w+", source.read()))
    # Test fixtures (a data/ folder) hold documents with faults on purpose.
    docs = [f for f in files
            if "data" not in os.path.relpath(f, root).split(os.sep)[:-1]]
    docs = [f for f in docs
            if os.path.basename(f) == "README.md"
            or (f.endswith(".md") and os.path.dirname(f) == os.path.join(root, "docs"))
            or os.path.basename(f).endswith((".h2m", ".h2m.in"))]
    missing = 0
    for doc in sorted(docs):
        base = [os.path.dirname(doc), root]
        shown = os.path.relpath(doc, root)
        with open(doc, encoding="utf-8") as text:
            lines = text.read().splitlines()
        for number, line in enumerate(lines, 1):
            faults = []
            for path in path_pattern.findall(line.replace("\\-", "-")):
                path = path.rstrip(".,:;")
                if not exists(base, path):
                    faults.append(path + " does not exist")
            for quoted in BACKQUOTED.findall(line):
                quoted = quoted.strip()
                if BARE_FILE.match(quoted) and quoted not in names:
                    faults.append(quoted + " is no file")
                symbol = SYMBOL.match(quoted)
                if symbol:
                    for part in symbol.groups():
                        if part and part not in words:
                            faults.append(part + " is named in no source file")
            for fault in faults:
                print("%s:%d: %s" % (shown, number, fault))
                missing += 1
    return 1 if missing else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
