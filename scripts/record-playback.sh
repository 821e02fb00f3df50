#!/usr/bin/env bash
# record-playback.sh: re-makes the driver's playback file driver/module/NorvaneSa.apr from
# the simulator. Starts norvanesa-sim (model MQ610A, the driver's registered simulation
# model) in a temporary demo machine, runs the live session of norvanesa-demo against it
# with the I/O library's recorder on (NORVANESA_VISA_RECORD), stops the simulator and writes
# the recording, under a header saying how it was made, to the output file (--help: options).
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd -P)
# shellcheck source=scripts/demo-machine.sh
. "$source_dir/scripts/demo-machine.sh"

# usage [STATUS]: prints the usage (on standard error unless STATUS is 0) and exits.
usage() {
  local status=${1:-2}
  [ "$status" -eq 0 ] || exec >&2
  cat <<'EOF'
usage: scripts/record-playback.sh [--no-build] [--build-dir DIR] [OUTPUT]
  --no-build       use the programs already built (default: build them, default preset)
  --build-dir DIR  the build tree holding bin/ and lib/ (needs --no-build)
  OUTPUT           the file to write (default driver/module/NorvaneSa.apr)
EOF
  exit "$status"
}

build=$source_dir/build/default
build_given=0
no_build=0
output=$source_dir/driver/module/NorvaneSa.apr
while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) no_build=1 ;;
    --build-dir) [ $# -ge 2 ] || usage; build=$2; build_given=1; shift ;;
    -h | --help) usage 0 ;;
    -*) usage ;;
    *) output=$1 ;;
  esac
  shift
done
if [ $build_given -eq 1 ] && [ $no_build -eq 0 ]; then
  echo "record-playback: --build-dir needs --no-build" >&2
  exit 2
fi
[ $no_build -eq 1 ] || demo_build "$source_dir"
build=$(cd "$build" && pwd -P)

work=$(mktemp -d "${TMPDIR:-/tmp}/norvanesa-record.XXXXXX")
trap 'simulator_stop; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

machine_prepare "$build" "$work/machine"
simulator_start "$build" --model MQ610A
NORVANESA_VISA_RECORD=$work/recorded.apr \
  "$build/bin/norvanesa-demo" --live-only "TCPIP::127.0.0.1::$SIM_PORT::SOCKET" >"$work/demo.out"
simulator_stop

# The recorder's own first line names the port, which changes from run to run; the header
# says where the recording came from instead.
{
  cat <<'EOF'
# The driver's playback file: the live session of norvanesa-demo (Initialize with identity
# query and reset, the identity properties, SelfTest, a Reset with the instrument status
# checked after every command, one ErrorQuery) recorded with the I/O library's
# recorder against norvanesa-sim --model MQ610A over TCPIP::127.0.0.1::<port>::SOCKET.
# Simulated sessions ("Simulate=true") answer from it: the driver's registration names it in
# the "simulate" initial setting of its software module, and it is installed as
# <IviStandardRootDir>Drivers/NorvaneSa/NorvaneSa.apr.
# Made by scripts/record-playback.sh; run it again to re-make this file rather than editing it.
EOF
  grep -v '^# recorded from ' "$work/recorded.apr"
} >"$work/NorvaneSa.apr"
mv "$work/NorvaneSa.apr" "$output"
echo "record-playback: wrote $output"
