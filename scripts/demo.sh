#!/usr/bin/env bash
# demo.sh: the driver at work, from a fresh machine. Installs what is missing
# (scripts/setup.sh), builds what the demo needs with the default preset, prepares a demo
# machine folder (its own registry, IVI root and configuration store, with the I/O library,
# the configuration server and the driver registered and the driver's playback file
# installed), starts the simulator on a free loopback port, and runs norvanesa-demo against
# it and in simulation. The simulator is stopped on every way out. Running it again starts
# from a fresh demo machine. `scripts/demo.sh --help` lists the options.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd -P)
# shellcheck source=scripts/demo-machine.sh
. "$source_dir/scripts/demo-machine.sh"

# usage [STATUS]: prints the usage (on standard error unless STATUS is 0) and exits.
usage() {
  local status=${1:-2}
  [ "$status" -eq 0 ] || exec >&2
  cat <<'EOF'
usage: scripts/demo.sh [--no-build] [--build-dir DIR] [--machine DIR]
  --no-build       use the programs already built: no setup, no configure, no build
  --build-dir DIR  the build tree holding bin/ and lib/ (default build/default; needs --no-build)
  --machine DIR    the demo machine folder (default <build tree>/demo)
EOF
  exit "$status"
}

build=$source_dir/build/default
build_given=0
machine=
no_build=0
while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) no_build=1 ;;
    --build-dir) [ $# -ge 2 ] || usage; build=$2; build_given=1; shift ;;
    --machine) [ $# -ge 2 ] || usage; machine=$2; shift ;;
    -h | --help) usage 0 ;;
    *) usage ;;
  esac
  shift
done
if [ $build_given -eq 1 ] && [ $no_build -eq 0 ]; then
  echo "demo: --build-dir needs --no-build" >&2
  exit 2
fi

if [ $no_build -eq 0 ]; then
  "$source_dir/scripts/setup.sh"
  demo_build "$source_dir"
fi
build=$(cd "$build" && pwd -P)
machine=${machine:-$build/demo}

trap simulator_stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

machine_prepare "$build" "$machine"
machine_install_playback "$source_dir/driver/module/NorvaneSa.apr"
echo "== Demo machine $MACHINE_DIR: modules registered, playback file installed"

simulator_start "$build"
echo "== Simulator norvanesa-sim on 127.0.0.1:$SIM_PORT"
echo
"$build/bin/norvanesa-demo" "TCPIP::127.0.0.1::$SIM_PORT::SOCKET"
echo
simulator_stop
echo "== Simulator stopped; demo done"
