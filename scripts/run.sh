#!/usr/bin/env bash
# Sets up the machine, builds the workbench and starts it; arguments go to the program
# (for example `./scripts/run.sh --simulation-server --port 4841` runs the practice server).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh
cmake -S . -B build -G Ninja -Wno-dev >/dev/null
cmake --build build -j "$(nproc)" --target xq-torvan
exec ./build/app/xq-torvan "$@"
