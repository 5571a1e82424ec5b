#!/usr/bin/env python3
# Every relative link of the documents in an installed tree leads to a
# file of that tree: the READMEs' links to the handouts and the figures,
# the handouts' to their figures, as a reader follows them where the
# documents were installed, not in the source tree.
#
#   doc_links.py CMARK_GFM DIR
#
# Markdown is read by cmark-gfm (its XML has each link's and image's
# destination, and the raw HTML apart); HTML, and the raw HTML of the
# Markdown, by Python's parser. A link with a scheme (https:, data:) or
# to a place in the same document (#...) leaves the tree and is not
# followed.
import html.parser
import os
import subprocess
import sys
import urllib.parse
import xml.etree.ElementTree as ET

CMARK = "{http://commonmark.org/xml/1.0}"


class Targets(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.found = []

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if name in ("href", "src") and value is not None:
                self.found.append(value)


def of_html(text):
    parser = Targets()
    parser.feed(text)
    parser.close()
    return parser.found


def of_markdown(cmark, path):
    xml = subprocess.run([cmark, "-t", "xml", path], check=True, stdout=subprocess.PIPE).stdout
    found = []
    for node in ET.fromstring(xml).iter():
        if node.tag in (CMARK + "link", CMARK + "image"):
            found.append(node.get("destination"))
        elif node.tag in (CMARK + "html_inline", CMARK + "html_block"):
            found += of_html(node.text or "")
    return found


def main():
    cmark, top = sys.argv[1], os.path.realpath(sys.argv[2])
    followed = 0
    documents = 0
    broken = []
    for where, _, names in os.walk(top):
        for name in sorted(names):
            path = os.path.join(where, name)
            if name.endswith(".md"):
                targets = of_markdown(cmark, path)
            elif name.endswith(".html"):
                with open(path, encoding="utf-8") as f:
                    targets = of_html(f.read())
            else:
                continue
            documents += 1
            for target in targets:
                parts = urllib.parse.urlsplit(target)
                if parts.scheme or parts.netloc or not parts.path:
                    continue
                followed += 1
                to = os.path.realpath(os.path.join(where, urllib.parse.unquote(parts.path)))
                if os.path.commonpath([top, to]) != top or not os.path.isfile(to):
                    broken.append("%s: %s" % (os.path.relpath(path, top), target))
    if not documents:
        print("no Markdown or HTML document under %s" % top)
        return 1
    for link in broken:
        print("a link to nothing in the installed tree: %s" % link)
    print("%d relative links of %d documents followed, %d lead to nothing" %
          (followed, documents, len(broken)))
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
