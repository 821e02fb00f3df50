# demo-machine.sh: shell functions shared by demo.sh and record-playback.sh (sourced, not run).
#
# A demo machine is a folder that stands in for a machine's installation, so that nothing
# outside it (the user's files, /var/lib) is read or written:
#
#   registry.reg               the registry (NORVANESA_REGISTRY)
#   IviConfigurationStore.xml  the IVI configuration store (NORVANESA_IVI_CONFIG_STORE and the
#                              registry's HKLM\SOFTWARE\IVI\MasterLocation)
#   ivi/                       the IVI root folder (HKLM\SOFTWARE\IVI\IviStandardRootDir)
#   register.log               what the registration of the modules printed
#   simulator.out, .log        what norvanesa-sim printed

# The targets the demo needs.
demo_targets=(norvanesa-demo norvanesa-sim register NorvaneSa norvanesa_visa norvanesa_iviconfig)

# demo_build SOURCE_DIR: configures the default preset and builds the demo's targets into
# SOURCE_DIR/build/default, quietly; on failure shows the end of the log.
demo_build() {
  local source_dir=$1
  local log=$source_dir/build/default/demo-build.log
  mkdir -p "$source_dir/build/default"
  echo "== Building the demo (default preset; log: build/default/demo-build.log)"
  if ! (cd "$source_dir" && cmake --preset default &&
        cmake --build --preset default --target "${demo_targets[@]}") >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "demo: the build failed; the whole log is $log" >&2
    return 1
  fi
}

# Quotes text for a string of the registry file (backslash and quote escaped).
registry_string() {
  local text=${1//\\/\\\\}
  printf '"%s"' "${text//\"/\\\"}"
}

# machine_prepare BUILD_DIR MACHINE: makes MACHINE a fresh demo machine (whatever an earlier
# run left there is replaced), exports NORVANESA_REGISTRY and NORVANESA_IVI_CONFIG_STORE for
# it, and registers the I/O library, the configuration server and the driver with the
# register tool of BUILD_DIR. Sets MACHINE_DIR (absolute) and IVI_ROOT (ends with "/").
machine_prepare() {
  local build=$1
  mkdir -p "$2"
  MACHINE_DIR=$(cd "$2" && pwd -P)
  IVI_ROOT=$MACHINE_DIR/ivi/
  rm -f "$MACHINE_DIR/registry.reg" "$MACHINE_DIR/IviConfigurationStore.xml" \
    "$MACHINE_DIR/register.log"
  rm -rf "$MACHINE_DIR/ivi"
  mkdir -p "$IVI_ROOT"
  export NORVANESA_REGISTRY=$MACHINE_DIR/registry.reg
  export NORVANESA_IVI_CONFIG_STORE=$MACHINE_DIR/IviConfigurationStore.xml

  # The registry starts with this machine's IVI root and master store; registration keeps
  # the values it finds (the driver's "simulate" setting is made from the IVI root).
  {
    printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\IVI]\n'
    printf '"IviStandardRootDir"=%s\n' "$(registry_string "$IVI_ROOT")"
    printf '"MasterLocation"=%s\n' "$(registry_string "$NORVANESA_IVI_CONFIG_STORE")"
  } >"$NORVANESA_REGISTRY"

  local module
  for module in norvanesa_visa.so norvanesa_iviconfig.so NorvaneSa.so; do
    if ! "$build/bin/register" "$build/lib/$module" >>"$MACHINE_DIR/register.log" 2>&1; then
      cat "$MACHINE_DIR/register.log" >&2
      echo "demo: registering $module failed" >&2
      return 1
    fi
  done
}

# machine_install_playback FILE: installs FILE as the driver's playback file of the machine,
# where the "simulate" initial setting of its software module points.
machine_install_playback() {
  mkdir -p "${IVI_ROOT}Drivers/NorvaneSa"
  cp "$1" "${IVI_ROOT}Drivers/NorvaneSa/NorvaneSa.apr"
}

# simulator_start BUILD_DIR [ARGUMENTS...]: starts norvanesa-sim of BUILD_DIR on a free
# loopback port with the given extra arguments and waits until it listens. Sets SIM_PID and
# SIM_PORT. Pair it with simulator_stop in an EXIT trap.
simulator_start() {
  local build=$1
  shift
  local out=$MACHINE_DIR/simulator.out log=$MACHINE_DIR/simulator.log
  SIM_PORT=
  : >"$out"  # exists before the background process opens it
  "$build/bin/norvanesa-sim" --port 0 "$@" >"$out" 2>"$log" &
  SIM_PID=$!
  local tries
  for ((tries = 0; tries < 300; ++tries)); do
    SIM_PORT=$(sed -n 's/^NORVANESA_SIM_PORT=\([0-9]*\)$/\1/p' "$out")
    [ -n "$SIM_PORT" ] && return 0
    kill -0 "$SIM_PID" 2>/dev/null || break
    sleep 0.1
  done
  cat "$log" >&2
  echo "demo: the simulator did not start" >&2
  simulator_stop
  return 1
}

# simulator_stop: stops the simulator started by simulator_start, if it runs; safe to call
# more than once.
simulator_stop() {
  if [ -n "${SIM_PID:-}" ]; then
    kill -TERM "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
    SIM_PID=
  fi
}
