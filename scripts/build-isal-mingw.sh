#!/usr/bin/env bash
# Cross-builds Intel ISA-L's erasure coder for MinGW-w64 from Debian 12's
# source package, as Debian ships no Windows build of it. Leaves a static
# library and its headers where -DKARVE_ISAL_ROOT=build-isal/TRIPLE finds
# them: build-isal/TRIPLE/lib/libisal.a and build-isal/TRIPLE/include/isa-l/.
#
#   build-isal-mingw.sh x86_64-w64-mingw32    # ISA-L's SIMD code, by nasm
#   build-isal-mingw.sh i686-w64-mingw32      # ISA-L has none for 32 bits: its C code
#
# Adds a deb-src entry for bookworm when apt has none (run as root, as
# scripts/setup.sh is), and does nothing when the library is already built.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
triple="${1:-x86_64-w64-mingw32}"
base="$root/build-isal"
out="$base/$triple"

case "$triple" in
  x86_64-w64-mingw32) arch_args=(arch=mingw host_cpu=x86_64 AS=nasm) ;;
  i686-w64-mingw32) arch_args=(arch=noarch) ;;
  *) echo "build-isal-mingw: no build for $triple" >&2; exit 2 ;;
esac

# The source: once for both builds.
src="$(find "$base/src" -mindepth 1 -maxdepth 1 -type d -name 'libisal-*' 2>/dev/null | head -n1 || true)"
if [[ -n "$src" && -f "$out/lib/libisal.a" && "$(cat "$out/source" 2>/dev/null)" == "${src##*/}" ]]; then
  exit 0
fi
if [[ -z "$src" ]]; then
  if ! apt-get source --print-uris libisal >/dev/null 2>&1; then
    list=/etc/apt/sources.list.d/karve-deb-src.sources
    echo "build-isal-mingw: adding Debian 12's sources to apt ($list)"
    cat >"$list" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    apt-get update -qq
  fi
  rm -rf "$base/src" && mkdir -p "$base/src"
  (cd "$base/src" && apt-get source -qq libisal 2>&1 | grep -v '^W: Download is performed unsandboxed' || true)
  src="$(find "$base/src" -mindepth 1 -maxdepth 1 -type d -name 'libisal-*' | head -n1)"
  [[ -n "$src" ]] || { echo "build-isal-mingw: apt-get source libisal gave no source" >&2; exit 1; }
fi

# ISA-L builds in its own tree: one copy for each target.
work="$out/build"
rm -rf "$out" && mkdir -p "$out" && cp -a "$src" "$work"
# Only the erasure coder; have_threads set skips a probe that needs a host
# compiler for the target.
make -C "$work" -f Makefile.unx -j"$(nproc)" units=erasure_code have_threads=n \
  CC="$triple-gcc-posix" AR="$triple-ar" "${arch_args[@]}" lib >"$out/build.log" 2>&1 || {
  tail -n 30 "$out/build.log" >&2
  echo "build-isal-mingw: the build failed; the whole log is $out/build.log" >&2
  exit 1
}
mkdir -p "$out/lib" "$out/include/isa-l"
cp "$work/bin/isa-l.a" "$out/lib/libisal.a"
cp "$work"/include/*.h "$out/include/isa-l/"
rm -rf "$work"
echo "${src##*/}" >"$out/source"
echo "build-isal-mingw: $out/lib/libisal.a (${src##*/})"
