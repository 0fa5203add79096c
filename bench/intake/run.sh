#!/usr/bin/env bash
# Hostile uploads, each through the upload check (and a DOCX through the text
# read too) in a process of its own: file size, wall time and peak resident
# memory as /usr/bin/time -v reports them.
#   a DOCX of SIZE MiB (default 2048), nearly all of it one stored media entry
#   a PDF whose one /Kids array names one page 1,000,000 times
#   a PDF whose page tree is a chain of 50,000 /Pages nodes
#   a DOCX whose main part inflates to 256 MiB (the one part both the check
#   and the text read hold, whole)
# usage: bench/intake/run.sh [BUILD_DIR] [SIZE]
# The files are made once under bench/out/intake (the DOCX takes SIZE MiB).
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$here/build}"
size_mib="${2:-2048}"
out="$here/bench/out/intake"
mkdir -p "$out"

cmake --build "$build" --target bench_intake >/dev/null
bin="$build/bench/intake/bench_intake"

python3 - "$out" "$size_mib" <<'PY'
import os, sys, zipfile
out, size_mib = sys.argv[1], int(sys.argv[2])

def pdf(path, objects):
    if os.path.exists(path):
        return
    data, offsets = bytearray(b"%PDF-1.5\n"), []
    for k, o in enumerate(objects, 1):
        offsets.append(len(data))
        data += b"%d 0 obj\n%s\nendobj\n" % (k, o)
    xref = len(data)
    data += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    data += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    data += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    open(path, "wb").write(data)

page = b"<< /Type /Page /MediaBox [0 0 612 792] >>"
pdf(f"{out}/kids-1000000.pdf", [b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Count 1000000 /Kids [" + b" ".join([b"3 0 R"] * 1000000) + b"] >>", page])
chain = [b"<< /Type /Catalog /Pages 2 0 R >>"]
chain += [b"<< /Type /Pages /Count 1 /Kids [%d 0 R] >>" % (i + 3) for i in range(50000)]
pdf(f"{out}/chain-50000.pdf", chain + [page])

bomb = f"{out}/main-256.docx"
if not os.path.exists(bomb):
    para = b"<w:p><w:r><w:t>Ana Silva, ana.silva@example.com, +1 555 0100</w:t></w:r></w:p>" * 1000
    with zipfile.ZipFile(bomb + ".part", "w", zipfile.ZIP_DEFLATED, allowZip64=True) as z:
        with z.open("word/document.xml", "w", force_zip64=True) as f:
            f.write(b'<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/'
                    b'wordprocessingml/2006/main"><w:body>')
            for _ in range((256 << 20) // len(para)):
                f.write(para)
            f.write(b"</w:body></w:document>")
    os.rename(bomb + ".part", bomb)

docx = f"{out}/big-{size_mib}.docx"
if not os.path.exists(docx):
    body = b"<w:p><w:r><w:t>Ana Silva, ana.silva@example.com</w:t></w:r></w:p>" * 100
    xml = (b'<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/'
           b'wordprocessingml/2006/main"><w:body>' + body + b"</w:body></w:document>")
    chunk = os.urandom(1 << 20)
    with zipfile.ZipFile(docx + ".part", "w", zipfile.ZIP_DEFLATED, allowZip64=True) as z:
        z.writestr("[Content_Types].xml", b'<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
        z.writestr("word/document.xml", xml)
        info = zipfile.ZipInfo("word/media/image1.png")
        info.compress_type = zipfile.ZIP_STORED
        with z.open(info, "w", force_zip64=True) as f:
            for _ in range(max(size_mib - 1, 1)):
                f.write(chunk)
    os.rename(docx + ".part", docx)
PY

measure() {  # label, mode, file
  local log="$out/time.txt" result
  result="$(/usr/bin/time -v -o "$log" "$bin" "$2" "$3")"
  local rss wall
  rss="$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")"
  wall="$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$log")"
  awk -v l="$1" -v f="$(du -b "$3" | cut -f1)" -v r="$rss" -v w="$wall" -v o="$result" \
    'BEGIN { printf "  %-28s %9.1f MB file  %8.1f MB peak  %8s wall  %s\n", l, f / 1e6, r / 1024, w, o }'
}

echo "Upload check and copy (peak RSS of the whole process)"
measure "DOCX, ${size_mib} MiB" upload "$out/big-$size_mib.docx"
measure "PDF, 1,000,000 kids" upload "$out/kids-1000000.pdf"
measure "PDF, chain of 50,000" upload "$out/chain-50000.pdf"
measure "DOCX, 256 MiB main part" upload "$out/main-256.docx"
echo "DOCX text read"
measure "DOCX, ${size_mib} MiB" extract "$out/big-$size_mib.docx"
measure "DOCX, 256 MiB main part" extract "$out/main-256.docx"
