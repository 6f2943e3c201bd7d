"""Every link and picture of a manual leads somewhere: README.md and docs/**/*.md under ROOT.

Usage: links_test.py ROOT

A relative link or picture must name a file under ROOT (so that the manual installed on its own,
as the Debian package puts it into /usr/share/doc/zorvane/, has no dead link), and a `#part` of a
Markdown page must be one of that page's headings, as GitHub makes their anchors. Links to the
web (http, https, mailto) are not followed."""
import glob
import os
import re
import sys

LINK = re.compile(r"!?\[(?:[^\]\[]|\[[^\]]*\])*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")


def prose(text):
    """The page without its fenced blocks and inline code, where a bracket is no link."""
    text = re.sub(r"^```.*?^```", "", text, flags=re.M | re.S)
    return re.sub(r"`[^`\n]*`", "``", text)


def anchors(path):
    found, counts = set(), {}
    text = re.sub(r"^```.*?^```", "", open(path, encoding="utf-8").read(), flags=re.M | re.S)
    for heading in re.findall(r"^#{1,6} (.*)$", text, flags=re.M):
        slug = re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")
        n = counts.get(slug, 0)
        counts[slug] = n + 1
        found.add(slug if n == 0 else f"{slug}-{n}")
    return found


def main():
    root = os.path.realpath(sys.argv[1])
    pages = [p for p in [os.path.join(root, "README.md")] +
             sorted(glob.glob(os.path.join(root, "docs", "**", "*.md"), recursive=True)) if os.path.exists(p)]
    failures = []
    for page in pages:
        for target in LINK.findall(prose(open(page, encoding="utf-8").read())):
            if re.match(r"(https?|mailto):", target):
                continue
            where = f"{os.path.relpath(page, root)}: {target}"
            path, _, part = target.partition("#")
            file = os.path.realpath(os.path.join(os.path.dirname(page), path)) if path else page
            if not (file == root or file.startswith(root + os.sep)):
                failures.append(f"{where}: leads out of the manual")
            elif not os.path.exists(file):
                failures.append(f"{where}: no such file")
            elif part and file.endswith(".md") and part not in anchors(file):
                failures.append(f"{where}: no heading #{part} there")
    for failure in failures:
        print("DEAD " + failure)
    print(f"{len(pages)} pages looked at; {len(failures)} dead links")
    return 1 if failures or not pages else 0


if __name__ == "__main__":
    sys.exit(main())
