#!/usr/bin/env python3
"""Fails when the README's architecture tree and the folders disagree.

The tree is the first code block under "## Architecture": a line naming a
folder ("src/trainer/", or "codec/" indented two spaces under its parent).
Every folder of src/ and every top-level folder is listed, every listed
folder exists, and a folder of tests/ is either listed or mirrors one of src/.

Usage: check_readme_tree.py PROJECT_DIR
"""
import pathlib
import re
import sys

FOLDER = re.compile(r"^( *)(\S+/)\s")


def listed_folders(readme):
    text = readme.read_text(encoding="utf-8")
    section = text[text.index("## Architecture"):]
    block = section.split("```\n")[1]
    listed, parents = set(), []
    for line in block.splitlines():
        match = FOLDER.match(line + " ")
        if not match:
            continue
        level = len(match.group(1)) // 2
        parents = parents[:level] + [match.group(2).rstrip("/")]
        path = "/".join(parents)
        listed.update("/".join(path.split("/")[:n]) for n in range(1, path.count("/") + 2))
    return listed


def actual_folders(root):
    skip = re.compile(r"^(\..*|build.*|__pycache__)$")
    found = set()
    for path in root.rglob("*"):
        relative = path.relative_to(root)
        if path.is_dir() and not any(skip.match(part) for part in relative.parts):
            found.add(relative.as_posix())
    return found


def main():
    root = pathlib.Path(sys.argv[1])
    listed = listed_folders(root / "README.md")
    actual = actual_folders(root)
    faults = [f"README lists {name}/, which does not exist" for name in sorted(listed - actual)]
    for name in sorted(actual - listed):
        top = name.split("/")[0]
        if name.startswith("src/") or "/" not in name:
            faults.append(f"{name}/ is missing from the README's tree")
        elif top == "tests" and f"src/{name[len('tests/'):]}" not in actual and not any(
                name.startswith(f"{parent}/") for parent in listed if parent.startswith("tests/")):
            faults.append(f"{name}/ neither mirrors a folder of src/ nor is in the README's tree")
    for fault in faults:
        print(fault)
    print(f"{len(listed)} folders listed, {len(faults)} disagreements")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
