#!/usr/bin/env bash
# Builds the web page into frontend/dist/, which the desktop build embeds.
# Installs the pinned npm packages first when node_modules is missing or older
# than package-lock.json.
set -euo pipefail
cd "$(dirname "$0")/../frontend"

stamp=node_modules/.package-lock.json
if [ ! -f "$stamp" ] || [ package-lock.json -nt "$stamp" ]; then
  echo "== npm ci (frontend)"
  npm ci --no-audit --no-fund
fi
echo "== frontend build"
npm run build
