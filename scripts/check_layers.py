#!/usr/bin/env python3
"""Holds the code to the layer order of the build (GLR_LAYERS in the root CMakeLists.txt).

Every library folder's '#include "folder/..."' lines, every library's DEPS in its glr_library()
call and every test binary's LIBS and includes may name only libraries of lower layers (or their
own library; the members of one layer only where the layer holds several, as the foundation does).
No library that the dedicated server may link depends on a client-only (CLIENT) library. Every
library must be placed in the order, and the README's layout section must list the same order,
numbered 1, 2, 3 and on.

Each finding is printed as "file:line: message"; the exit status is 1 when there is any.

    check_layers.py --source <repository> --layers "<layer>,<layer>,..."

A layer is one library name, or several separated by blanks.
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cpp")
SKIPPED_DIRS = {".git", "build"}


def strip_comments(text):
    """The CMake text with its line comments blanked out (line numbers kept)."""
    out = []
    for line in text.split("\n"):
        quoted = False
        for i, ch in enumerate(line):
            if ch == '"':
                quoted = not quoted
            elif ch == "#" and not quoted:
                line = line[:i]
                break
        out.append(line)
    return "\n".join(out)


def calls(path, command):
    """(line, arguments) of every call of the command in the CMake file."""
    with open(path, encoding="utf-8") as f:
        text = strip_comments(f.read())
    for match in re.finditer(r"\b%s\s*\(" % command, text):
        depth, end = 1, match.end()
        while end < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[end], 0)
            end += 1
        arguments = text[match.end():end - 1].replace('"', " ").split()
        yield text.count("\n", 0, match.start()) + 1, arguments


def keyword_values(arguments, keyword, keywords):
    values, taking = [], False
    for argument in arguments:
        if argument in keywords:
            taking = argument == keyword
        elif taking:
            values.append(argument)
    return values


class Library:
    def __init__(self, name, folder, client, deps, where):
        self.name, self.folder, self.client, self.deps, self.where = name, folder, client, deps, where


def find_libraries(root):
    libraries = {}
    for directory, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS and not d.startswith("build"))
        if "CMakeLists.txt" not in files:
            continue
        path = os.path.join(directory, "CMakeLists.txt")
        for line, arguments in calls(path, "glr_library"):
            name, options = arguments[0], arguments[1:]
            keywords = {"CLIENT", "DEPS", "SOURCE_DIR"}
            source_dir = keyword_values(options, "SOURCE_DIR", keywords)
            folder = source_dir[0] if source_dir else "${CMAKE_SOURCE_DIR}/" + name
            folder = folder.replace("${CMAKE_CURRENT_SOURCE_DIR}", directory).replace("${CMAKE_SOURCE_DIR}", root)
            libraries[name] = Library(name, os.path.relpath(folder, root), "CLIENT" in options,
                                      keyword_values(options, "DEPS", keywords), (path, line))
    return libraries


class Order:
    def __init__(self, layers):
        self.layer_of, self.layer_size = {}, []
        for index, layer in enumerate(layers):
            names = layer.split()
            self.layer_size.append(len(names))
            for name in names:
                self.layer_of[name] = index

    def allows(self, user, used):
        """Whether library user may include or link library used."""
        if user == used:
            return True
        mine, theirs = self.layer_of[user], self.layer_of[used]
        return theirs < mine or (theirs == mine and self.layer_size[mine] > 1)


def library_of_path(path, libraries):
    """The library whose folder holds the path (the deepest one), or None."""
    best = None
    for library in libraries.values():
        if path.startswith(library.folder + "/") and (best is None or len(library.folder) > len(best.folder)):
            best = library
    return best


def source_files(root, folder, skipped):
    for directory, dirs, files in os.walk(os.path.join(root, folder)):
        dirs[:] = sorted(d for d in dirs if os.path.relpath(os.path.join(directory, d), root) not in skipped)
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(directory, name)


class Checker:
    def __init__(self, root, layers):
        self.root = root
        self.layers = layers
        self.order = Order(layers)
        self.libraries = find_libraries(root)
        self.findings = []
        self.files = 0

    def report(self, path, line, message):
        self.findings.append("%s:%d: %s" % (os.path.relpath(path, self.root), line, message))

    def describe(self, name):
        return "%s (layer %d)" % (name, self.order.layer_of[name] + 1)

    def check_use(self, user, used, path, line, what, server_side=True):
        if used.name not in self.order.layer_of or user not in self.order.layer_of:
            return
        if not self.order.allows(user, used.name):
            self.report(path, line, "%s %s %s, which is not below it" % (self.describe(user), what, self.describe(used.name)))
        elif server_side and used.client and not self.libraries[user].client:
            self.report(path, line, "%s %s the client-only library %s" % (user, what, used.name))

    def check_includes(self, user, folder, skipped, server_side):
        for path in source_files(self.root, folder, skipped):
            self.files += 1
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, text in enumerate(f, 1):
                    match = INCLUDE.match(text)
                    used = match and library_of_path(match.group(1), self.libraries)
                    if used:
                        self.check_use(user, used, path, number, "includes \"%s\" of" % match.group(1), server_side)

    def check_libraries(self):
        folders = {library.folder for library in self.libraries.values()}
        for library in sorted(self.libraries.values(), key=lambda l: l.name):
            path, line = library.where
            if library.name not in self.order.layer_of:
                self.report(path, line, "library %s has no place in GLR_LAYERS (root CMakeLists.txt)" % library.name)
                continue
            for dep in library.deps:
                if dep in self.libraries:
                    self.check_use(library.name, self.libraries[dep], path, line, "links")
            nested = {f for f in folders if f.startswith(library.folder + "/")}
            self.check_includes(library.name, library.folder, nested, True)

    def check_tests(self):
        path = os.path.join(self.root, "tests", "CMakeLists.txt")
        if not os.path.exists(path):
            return
        for line, arguments in calls(path, "glr_test"):
            folder = arguments[0]
            if folder not in self.libraries:
                continue
            for lib in keyword_values(arguments[1:], "LIBS", {"LIBS"}):
                if lib in self.libraries:
                    self.check_use(folder, self.libraries[lib], path, line, "tests link", server_side=False)
            self.check_includes(folder, os.path.join("tests", folder), set(), False)

    def check_readme(self):
        path = os.path.join(self.root, "README.md")
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        listed, in_layout = [], False
        for number, text in enumerate(lines, 1):
            if text.startswith("## "):
                in_layout = text.strip() == "## Layout"
            elif in_layout and re.match(r"^\d+\. ", text):
                listed.append((number, " ".join(re.findall(r"`([A-Za-z0-9_]+)/?`", text.split(" — ")[0]))))
                # Two branches that each add a layer leave two items of one number behind.
                if not text.startswith("%d. " % len(listed)):
                    self.report(path, number, "the layout section numbers layer %d as %s" %
                                (len(listed), text.split(" ")[0]))
        wanted = [" ".join(layer.split()) for layer in self.layers]
        if [names for _, names in listed] == wanted:
            return
        for index, layer in enumerate(wanted):
            if index >= len(listed) or listed[index][1] != layer:
                where = listed[index][0] if index < len(listed) else len(lines)
                shown = listed[index][1] if index < len(listed) else "nothing"
                self.report(path, where, "the layout section lists %s as layer %d, GLR_LAYERS has %s" %
                            (shown, index + 1, layer))
                return
        self.report(path, listed[len(wanted)][0], "the layout section lists more layers than GLR_LAYERS")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--layers", required=True)
    args = parser.parse_args()
    checker = Checker(os.path.abspath(args.source), [layer for layer in args.layers.split(",") if layer.strip()])
    checker.check_libraries()
    checker.check_tests()
    checker.check_readme()
    for finding in checker.findings:
        print(finding)
    print("layer check: %d libraries, %d files, %d findings" %
          (len(checker.libraries), checker.files, len(checker.findings)))
    return 1 if checker.findings else 0


if __name__ == "__main__":
    sys.exit(main())
