#!/usr/bin/env bash
# Installs whatever is missing on a Debian 12 machine: the packages listed in
# deps/debian-packages.txt, Node.js when absent, and the front-end's npm
# packages. Safe to run again: it does nothing when all is present.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

mapfile -t wanted < <(grep -v '^\s*#' "$root/deps/debian-packages.txt" | awk 'NF {print $1}')
command -v npm >/dev/null 2>&1 || wanted+=(nodejs npm)

# One query for all of them (one per package took seconds on every start).
declare -A installed=()
while read -r pkg status; do
  [ "$status" = "install ok installed" ] && installed[$pkg]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null || true)
missing=()
for pkg in "${wanted[@]}"; do
  [ -n "${installed[${pkg%%:*}]:-}" ] || missing+=("$pkg")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Front-end packages: npm ci whenever the lock file changed since the last install.
if [ -f "$root/ui/package-lock.json" ]; then
  stamp="$root/ui/node_modules/.qbk-lock-stamp"
  sum=$(sha256sum "$root/ui/package-lock.json" | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$sum" ]; then
    # npm ci is silent while it downloads (a minute or more on a first start).
    echo "setup: installing the front-end's npm packages (npm ci)..."
    started=$SECONDS
    (cd "$root/ui" && npm ci --no-audit --no-fund)
    echo "setup: npm packages installed in $((SECONDS - started)) s"
    echo "$sum" > "$stamp"
  fi
fi
