#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/deps.txt that are missing; with --web,
# those of scripts/deps-web.txt too (the browser build), and the page's npm packages.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=("$here/deps.txt")
[[ "${1:-}" == --web ]] && lists+=("$here/deps-web.txt")
missing=()
while read -r pkg; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done < <(cat "${lists[@]}")
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [[ "${1:-}" == --web ]]; then
  # The machine's own Node.js and npm (Debian's nodejs package would replace them).
  # puppeteer-core drives the installed Chromium: it downloads no browser.
  command -v npm >/dev/null || { echo "setup: the browser build needs Node.js with npm" >&2; exit 1; }
  # Again whenever the lock file is newer than what npm installed from it.
  installed="$here/../web/node_modules/.package-lock.json"
  if [[ ! -f "$installed" || "$here/../web/package-lock.json" -nt "$installed" ]]; then
    (cd "$here/../web" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
