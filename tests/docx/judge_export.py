# Judges an exported DOCX with Python's own zipfile and minidom.
#
#   judge_export.py OUT.docx SPEC.json
#
# SPEC: {"absent": [texts], "present": {"part name": [texts]}}. Every XML part
# must parse. No absent text may stand as a whole word (no letter or digit
# on a side where the text has one) in any text node, in any paragraph's
# shown text (tabs, breaks and non-breaking hyphens as characters), deleted
# text or field codes (also read with their links decoded), all compared
# composed (NFC). Each present text must stand in one of those views of its
# part. Prints the problems; exits 1 when there are any.
import json
import sys
import unicodedata
import urllib.parse
import xml.dom.minidom
import zipfile

W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main'


def wordy(c):
    return c.isalnum() or unicodedata.category(c).startswith('M')


def stands(text, word):
    at = text.find(word)
    while at >= 0:
        end = at + len(word)
        before_ok = at == 0 or not (wordy(word[0]) and wordy(text[at - 1]))
        after_ok = end == len(text) or not (wordy(word[-1]) and wordy(text[end]))
        if before_ok and after_ok:
            return True
        at = text.find(word, at + 1)
    return False


def views(doc):
    out = []

    def walk(node):
        for c in node.childNodes:
            if c.nodeType in (c.TEXT_NODE, c.CDATA_SECTION_NODE):
                out.append(c.data)
            walk(c)

    walk(doc)
    for p in doc.getElementsByTagNameNS(W, 'p'):
        shown, gone, codes = '', '', ''
        for n in p.getElementsByTagName('*'):
            if n.namespaceURI != W:
                continue
            text = ''.join(c.data for c in n.childNodes if c.nodeType in (c.TEXT_NODE, c.CDATA_SECTION_NODE))
            if n.localName == 't':
                shown += text
            elif n.localName in ('tab', 'ptab') and n.parentNode.localName == 'r':
                shown += '\t'
            elif n.localName in ('br', 'cr'):
                shown += '\n'
            elif n.localName == 'noBreakHyphen':
                shown += '-'
            elif n.localName == 'delText':
                gone += text
            elif n.localName in ('instrText', 'delInstrText'):
                codes += text
        out += [shown, gone, codes, urllib.parse.unquote(codes), urllib.parse.unquote_plus(codes)]
    return [unicodedata.normalize('NFC', v) for v in out]


def main():
    spec = json.load(open(sys.argv[2], encoding='utf-8'))
    absent = [unicodedata.normalize('NFC', a) for a in spec['absent']]
    problems = []
    with zipfile.ZipFile(sys.argv[1]) as z:
        for name in z.namelist():
            if not (name.endswith('.xml') or name.endswith('.rels')):
                continue
            try:
                doc = xml.dom.minidom.parseString(z.read(name))
            except Exception as e:  # noqa: BLE001 - any parse failure is the finding
                problems.append('%s does not parse: %s' % (name, e))
                continue
            v = views(doc)
            for a in absent:
                for text in v:
                    if stands(text, a):
                        problems.append('%r still stands in %s: %r' % (a, name, text[:200]))
                        break
            for want in spec['present'].get(name, []):
                want = unicodedata.normalize('NFC', want)
                if not any(stands(text, want) for text in v):
                    problems.append('%r lost from %s' % (want, name))
    print('\n'.join(problems))
    return 1 if problems else 0


sys.exit(main())
