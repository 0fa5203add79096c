#!/usr/bin/env python3
"""Lists where the given texts can still be read in an Office package.

usage: find_texts.py PACKAGE TEXTS_FILE [LABELS_FILE]

TEXTS_FILE and LABELS_FILE hold one text a line (UTF-8). Every entry is read
with Python's own tools: zipfile for packages (recursively), xml.dom.minidom
for XML (every text node, the text of each paragraph's runs, the attributes a
reader is shown, every attribute of a custom XML item, percent-decoded
links), html.parser for HTML, and raw bytes
as UTF-8 and UTF-16LE for the rest. Texts are compared in NFC, as whole
words where they begin or end with a letter or digit of a spaced script.
Occurrences inside a label are left out. Prints "PART: TEXT" per finding and
exits 1 when there is any.
"""
import html.parser
import io
import re
import sys
import unicodedata
import urllib.parse
import xml.dom.minidom
import zipfile

SHOWN = {
    ("*", "author"), ("*", "initials"), ("*", "alt"), ("docPr", "descr"), ("docPr", "title"),
    ("cNvPr", "descr"), ("cNvPr", "title"), ("imagedata", "title"), ("presenceInfo", "userId"),
    ("hyperlink", "tooltip"), ("hyperlink", "anchor"), ("fldSimple", "instr"), ("textpath", "string"),
    ("listItem", "displayText"), ("listItem", "value"), ("docVar", "val"), ("alias", "val"),
    ("hlinkClick", "tooltip"), ("hlinkHover", "tooltip"),
}
FORM = {"default", "result", "listEntry", "helpText", "statusText"}


def local(name):
    return name.split(":", 1)[-1]


def spaced(ch):
    if not ch:
        return False
    o = ord(ch)
    if 0x2E80 <= o <= 0x9FFF or 0xAC00 <= o <= 0xD7AF or 0x0E00 <= o <= 0x0EFF or 0xF900 <= o <= 0xFAFF:
        return False
    return ch.isalnum() or unicodedata.category(ch).startswith("M")


def occurs(text, needle, labels):
    start = text.find(needle)
    while start >= 0:
        end = start + len(needle)
        before = text[start - 1] if start > 0 else ""
        after = text[end] if end < len(text) else ""
        whole = not (spaced(needle[0]) and spaced(before)) and not (spaced(needle[-1]) and spaced(after))
        inside = any(
            text[max(0, start - k):].startswith(label) and k <= start and k + len(needle) <= len(label)
            for label in labels for k in range(len(label)) if label[k:k + len(needle)] == needle)
        if whole and not inside:
            return True
        start = text.find(needle, start + 1)
    return False


def decoded(text):
    forms = [text]
    base, sep, query = text.partition("?")
    forms.append(urllib.parse.unquote(base) + sep + urllib.parse.unquote_plus(query))
    return forms


class Html(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.texts = []
        self.joined = []

    def handle_starttag(self, tag, attrs):
        self.texts.extend(v for _, v in attrs if v)

    def handle_data(self, data):
        self.texts.append(data)
        self.joined.append(data)

    def handle_comment(self, data):
        self.texts.append(data)


def xml_texts(data, every_attribute=False):
    doc = xml.dom.minidom.parseString(data)
    texts = []
    streams = {"t": [], "delText": [], "instrText": []}

    def walk(node, form_field):
        for child in node.childNodes:
            if child.nodeType in (child.TEXT_NODE, child.CDATA_SECTION_NODE):
                texts.append(child.data)
                parent = local(node.tagName) if node.nodeType == node.ELEMENT_NODE else ""
                key = "instrText" if parent == "delInstrText" else parent
                if key in streams:
                    streams[key].append(child.data)
            elif child.nodeType == child.ELEMENT_NODE:
                name = local(child.tagName)
                for attr, value in child.attributes.items():
                    a = local(attr)
                    external = name == "Relationship" and attr == "Target" and child.getAttribute("TargetMode") == "External"
                    data_value = every_attribute and attr != "xmlns" and not attr.startswith("xmlns:")
                    if external or data_value or ("*", a) in SHOWN or (name, a) in SHOWN or (form_field and a == "val" and name in FORM):
                        texts.extend(decoded(value))
                walk(child, form_field or name == "ffData")
                if name == "p":
                    for s in streams.values():
                        s.append("\n")
                if name == "tab":
                    streams["t"].append("\t")

    walk(doc, False)
    texts.extend("".join(s) for s in streams.values())
    texts.extend(decoded("".join(streams["instrText"])))
    return texts


def part_texts(name, data):
    lower = name.lower()
    if lower.endswith((".htm", ".html")):
        parser = Html()
        parser.feed(data.decode("utf-8", "replace"))
        return parser.texts + ["".join(parser.joined)], False
    if lower.endswith((".xml", ".rels", ".vml")) or data.lstrip()[:1] == b"<":
        try:
            # A custom XML item is data: every attribute value counts.
            item = re.fullmatch(r"(.*/)?customxml/item\d+\.xml", lower) is not None
            return xml_texts(data, item), False
        except Exception:
            pass
    texts = [data.decode("utf-8", "replace")]
    if len(data) >= 2:
        texts.append(data[: len(data) // 2 * 2].decode("utf-16-le", "replace"))
        texts.append(data[1: 1 + (len(data) - 1) // 2 * 2].decode("utf-16-le", "replace"))
    return texts, True


def search(name, data, needles, labels, found):
    if data[:4] == b"PK\x03\x04":
        try:
            inner = zipfile.ZipFile(io.BytesIO(data))
            for entry in inner.namelist():
                if not entry.endswith("/"):
                    search(name + "/" + entry, inner.read(entry), needles, labels, found)
            return
        except zipfile.BadZipFile:
            pass
    texts, raw = part_texts(name, data)
    for text in texts:
        text = unicodedata.normalize("NFC", text)
        for needle in needles:
            if occurs(text, needle, [] if raw else labels):
                found.append(f"{name}: {needle}")


def main():
    needles = [unicodedata.normalize("NFC", t) for t in open(sys.argv[2], encoding="utf-8").read().split("\n") if t]
    labels = []
    if len(sys.argv) > 3:
        labels = [unicodedata.normalize("NFC", t) for t in open(sys.argv[3], encoding="utf-8").read().split("\n") if t]
    found = []
    package = zipfile.ZipFile(sys.argv[1])
    for entry in package.namelist():
        if not entry.endswith("/"):
            search(entry, package.read(entry), needles, labels, found)
    for f in sorted(set(found)):
        print(f)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
