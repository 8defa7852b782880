#!/usr/bin/env bash
# Builds the front-end (when present) and the native side.
#   scripts/build.sh            -> build/        (the app, tests, benchmarks)
#   scripts/build.sh asan       -> build-asan/   (ASan+UBSan)
#   scripts/build.sh fuzz       -> build-fuzz/   (libFuzzer targets, clang)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kind="${1:-default}"
jobs="${QBK_JOBS:-$(nproc)}"

if [ -f "$root/ui/package.json" ] && [ "$kind" != fuzz ]; then
  (cd "$root/ui" && npm run --silent build)
fi

case "$kind" in
  default) dir="$root/build"; flags=() ;;
  asan) dir="$root/build-asan"; flags=(-DQBK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
  fuzz) dir="$root/build-fuzz"; flags=(-DQBK_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac

cmake -S "$root" -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"
