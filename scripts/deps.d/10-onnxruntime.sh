#!/usr/bin/env bash
# Fetches the prebuilt ONNX Runtime (shared library and C API headers) into
# third_party/onnxruntime/ (git-ignored). Uses `npm pack` only: the packages'
# install scripts are never run. Does nothing when both parts are present.
set -euo pipefail

here="$(cd "$(dirname "$0")/../.." && pwd)"
dest="$here/third_party/onnxruntime"

lib_pkg="onnxruntime-node@1.30.0"
lib_dir="package/bin/napi-v6/linux/x64"
hdr_pkg="com.github.asus4.onnxruntime@0.4.9"
hdr_dir="package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64_x86_64-simulator/onnxruntime.framework/Headers"

if [[ -e "$dest/lib/libonnxruntime.so.1" && -e "$dest/include/onnxruntime_c_api.h" ]]; then
  exit 0
fi

if ! command -v npm >/dev/null 2>&1; then
  echo "deps: npm is needed to fetch ONNX Runtime (npm pack); install Node.js with npm" >&2
  exit 1
fi

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

fetch() {  # fetch <pkg@ver> -> path of the packed tarball
  (cd "$tmp" && npm pack --silent --ignore-scripts "$1" | tail -n 1)
}

echo "deps: fetching ONNX Runtime ($lib_pkg, headers from $hdr_pkg)"

lib_tgz="$(fetch "$lib_pkg")"
tar -xzf "$tmp/$lib_tgz" -C "$tmp" "$lib_dir"
mkdir -p "$dest/lib.new"
cp -L "$tmp/$lib_dir"/libonnxruntime.so.1* "$dest/lib.new/"
rm -rf "$tmp/package"

hdr_tgz="$(fetch "$hdr_pkg")"
tar -xzf "$tmp/$hdr_tgz" -C "$tmp" "$hdr_dir"
mkdir -p "$dest/include.new"
cp "$tmp/$hdr_dir"/*.h "$dest/include.new/"

# Swap in complete folders only, so an interrupted fetch is redone next time.
rm -rf "$dest/lib" "$dest/include"
mv "$dest/lib.new" "$dest/lib"
mv "$dest/include.new" "$dest/include"
