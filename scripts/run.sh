#!/usr/bin/env bash
# Builds the firmware if needed and runs it: the simulated machine, its
# console on this terminal (Ctrl-C ends it). Arguments go to the firmware,
# except a first `-j N` (or `-jN`): the number of parallel build jobs, which
# CMAKE_BUILD_PARALLEL_LEVEL sets too (default: every core).
# It builds in build-run/ (its own folder: scripts/test.sh builds in build/
# and build-asan/, so neither reconfigures the other's).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
usage() {
  cat <<'EOT'
Usage: scripts/run.sh [-j N] [firmware options ...]

Builds the firmware in build-run/ if needed (with N parallel jobs; default
every core, or CMAKE_BUILD_PARALLEL_LEVEL), then runs it in run/ (its store
files and pipe live there) with its console on this terminal; Ctrl-C ends it.
Every argument after -j N goes to the firmware as it is, e.g.
  scripts/run.sh -j 2 -port=0 -ftpport=0 -telnetport=0
The firmware's own options: README.md ("Command-line options"), or
build-run/tarn --help once it is built. Run one firmware per folder: a second
one started in run/ while the first runs ends at once with status 4.
EOT
}
if [ "${1:-}" = -h ] || [ "${1:-}" = --help ]; then
  usage
  exit 0
fi
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
if [ "${1:-}" = -j ] && [ $# -ge 2 ]; then
  jobs="$2"
  shift 2
elif [[ "${1:-}" == -j* ]]; then
  jobs="${1#-j}"
  shift
fi
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "scripts/run.sh: the number of build jobs must be a positive number, not '$jobs'" >&2
  exit 2
fi
dir="$root/build-run"
"$root/scripts/deps.sh" build
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
if [ ! -f "$dir/CMakeCache.txt" ]; then
  echo "Configuring the build in build-run/ ..."
  cmake -S "$root" -B "$dir" "${gen[@]}" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  echo "Building the firmware with $jobs parallel jobs (a first build takes under a minute on 8 idle cores, several on fewer or busy ones) ..."
fi
# The build shows its progress; a build that has nothing to do says so in one line.
cmake --build "$dir" -j "$jobs" --target tarn
mkdir -p "$root/run"
cd "$root/run"
echo "Starting the firmware in run/ (press Enter for the prompt, Ctrl-C ends it)"
exec "$dir/tarn" "$@"
