#!/usr/bin/env bash
# Installs what the build needs, builds, and starts the QuORVANE standalone app.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

bash "$root/scripts/install-deps.sh" app
bash "$root/scripts/build.sh" app
exec "${QUORVANE_BUILD_DIR:-$root/build}/Quorvane_artefacts/Release/Standalone/QuORVANE" "$@"
