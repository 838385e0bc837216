#!/usr/bin/env bash
# The README's first command: installs what is missing, builds, starts the application.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
[ -x scripts/build-frontend.sh ] && scripts/build-frontend.sh
scripts/build.sh build
exec build/bin/quorvane "$@"
