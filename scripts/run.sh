#!/usr/bin/env bash
# Installs what is needed, builds Vesk and starts the demo story.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" "$here/build"
exec "$here/build/bin/vesk" "$@"
