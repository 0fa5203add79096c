#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, and nothing that is
# already there. Safe to run again: it is quiet when everything is present.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev libpcre2-dev libonig-dev libicu-dev nlohmann-json3-dev
  libcurl4-openssl-dev libssl-dev libqpdf-dev qpdf
  libzip-dev zlib1g-dev libbz2-dev libzstd-dev libbrotli-dev
  libcpp-httplib-dev libgtk-3-dev libwebkit2gtk-4.1-dev libxtst-dev
  python3 python3-onnx python3-numpy
  xvfb xauth xdotool chromium poppler-utils img2pdf unzip zip sentencepiece
  libreoffice-writer-nogui fonts-dejavu-core fonts-liberation
)

missing=()
for p in "${packages[@]}"; do
  status="$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)"
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  sudo_cmd=()
  [[ "$(id -u)" == 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Further fetch steps (prebuilt engines, UI packages) live in scripts/deps.d/,
# one script each, run in name order.
if [[ -d "$here/scripts/deps.d" ]]; then
  for s in "$here"/scripts/deps.d/*.sh; do
    [[ -e "$s" ]] || continue
    bash "$s"
  done
fi
