#!/usr/bin/env bash
# Builds the front-end (when present) and the native side.
#   scripts/build.sh                  -> build/        (the app, tests, benchmarks)
#   scripts/build.sh default TARGET.. -> build/        (only those targets, e.g. quillbrook)
#   scripts/build.sh asan             -> build-asan/   (ASan+UBSan)
#   scripts/build.sh fuzz             -> build-fuzz/   (libFuzzer targets, clang)
#   scripts/build.sh frontend         -> ui/dist only
# Whatever is up to date is skipped: the front-end is rebuilt only when a file
# under ui/ changed since its last good build, the native side by Ninja.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kind="${1:-default}"
shift || true
targets=("$@")
jobs="${QBK_JOBS:-$(nproc)}"
# With a compiler cache, objects built with the precompiled headers are cached
# too (the default settings refuse them).
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
# The compiler cache goes in front of the compilers when it is installed and
# no launcher is chosen. Paths under the checkout are hashed relative to it,
# so a fresh clone in another folder (CI's) reuses the objects of earlier
# builds. (CMake reads the launcher when it first configures a build folder.)
if [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ] && command -v ccache >/dev/null 2>&1; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
fi

# One digest over every file of the front-end but its outputs and installed
# packages (the lock file stands for those): names and contents, so a
# checkout that only touches times rebuilds nothing.
ui_digest() {
  (cd "$root/ui" && find . \( -path ./node_modules -o -path ./dist \) -prune -o -type f ! -name dist.stamp -print0 |
    LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1)
}

if [ -f "$root/ui/package.json" ] && [ "$kind" != fuzz ]; then
  stamp="$root/ui/dist.stamp"
  digest=$(ui_digest)
  if [ -f "$root/ui/dist/index.html" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$digest" ]; then
    echo "build: front-end up to date (ui/dist)"
  else
    echo "build: front-end (type check and bundle into ui/dist)..."
    # A failed or interrupted build must not leave a stamp that vouches for it.
    rm -f "$stamp"
    started=$SECONDS
    (cd "$root/ui" && npm run --silent build)
    echo "$digest" > "$stamp"
    echo "build: front-end done in $((SECONDS - started)) s"
  fi
fi

case "$kind" in
  frontend) exit 0 ;;
  default) dir="$root/build"; flags=() ;;
  asan) dir="$root/build-asan"; flags=(-DQBK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
  fuzz) dir="$root/build-fuzz"; flags=(-DQBK_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac

# Whether the build folder is configured for this checkout with these
# settings. Once it is, Ninja runs CMake again by itself whenever a
# CMakeLists.txt, a cmake/ file or a globbed folder changed; configuring on
# every call took seconds of each start.
configured() {
  local cache="$dir/CMakeCache.txt" flag name value cached
  [ -f "$dir/build.ninja" ] && [ -f "$cache" ] || return 1
  grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$root" "$cache" || return 1
  grep -qxF "CMAKE_GENERATOR:INTERNAL=Ninja" "$cache" || return 1
  # Each setting this kind asks for is in the cache (a compiler named by
  # its command is kept as the path found).
  for flag in "${flags[@]}"; do
    name=${flag#-D}; value=${name#*=}; name=${name%%=*}
    cached=$(grep -m1 "^${name}:" "$cache") || return 1
    cached=${cached#*=}
    [ "$cached" = "$value" ] || [ "${cached##*/}" = "$value" ] || return 1
  done
}

echo "build: native side into ${dir#"$root"/}${targets[*]:+ (${targets[*]})}"
if ! configured; then
  cmake -S "$root" -B "$dir" -G Ninja "${flags[@]}" >/dev/null
fi
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
else
  cmake --build "$dir" -j "$jobs"
fi
