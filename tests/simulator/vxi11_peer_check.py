#!/usr/bin/env python3
"""Peer check: VXI-11 clients nobody here wrote drive the simulator's VXI-11 server through
the standard resource TCPIP::127.0.0.1::INSTR, which means a portmapper on port 111.

Usage: vxi11_peer_check.py <path of norvanesa-sim> pyvisa|lxi

  pyvisa  PyVISA with the pyvisa-py backend (system interpreter): *IDN?, a definite block,
          read_stb and clear
  lxi     lxi-tools' "lxi scpi": *IDN?, a definite block (printed in hex), SYST:ERR?

Port 111 is served by the simulator's own portmapper when the port is free and may be bound
(root), else the simulator registers with a portmapper already running there (a system
rpcbind). When neither works, or the client is not installed, the check exits 77, which
ctest reports as skipped, with the reason on standard output.
"""
import shutil
import subprocess
import sys
import time

SKIP = 77


def skip(reason):
    print(f"SKIPPED: {reason}")
    sys.exit(SKIP)


def check(condition, what):
    if not condition:
        print(f"FAILED: {what}")
        sys.exit(1)
    print(f"ok: {what}")


def read_ports(sim, wanted):
    """Reads NAME=<port> lines until every name in `wanted` was seen or the program ended."""
    ports = {}
    while not all(name in ports for name in wanted):
        line = sim.stdout.readline()
        if not line:
            return None
        name, _, value = line.strip().partition("=")
        ports[name] = int(value) if value.isdigit() else value
    return ports


def start_simulator(program):
    """Starts the simulator with port 111 answered one way or the other."""
    reasons = []
    arrangements = [
        (["--portmapper", "111"], "the simulator's own portmapper on port 111",
         ["NORVANESA_SIM_VXI11_PORT", "NORVANESA_SIM_PORTMAPPER_PORT"]),
        (["--rpcbind"], "the simulator registered with the portmapper already on port 111",
         ["NORVANESA_SIM_VXI11_PORT"]),
    ]
    for options, description, wanted in arrangements:
        sim = subprocess.Popen(
            [program, "--port", "0", "--vxi11-port", "0", "--model", "KV700A", "--serial",
             "PEER-2"] + options,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        ports = read_ports(sim, wanted)
        if ports is not None:
            # Registration with a system portmapper is reported on standard error once done.
            if options == ["--rpcbind"]:
                time.sleep(0.2)
                if sim.poll() is not None:
                    reasons.append(f"{description}: {sim.stderr.read().strip()}")
                    continue
            print(f"port 111: {description}")
            return sim
        sim.wait(timeout=10)
        reasons.append(f"{description}: {sim.stderr.read().strip()}")
    skip("nothing can answer portmapper queries on 127.0.0.1:111 (" + "; ".join(reasons) + ")")


def block_pattern_ok(data, size):
    return len(data) == size and all(data[i] == i % 256 for i in range(0, size, 997))


def check_pyvisa():
    try:
        import pyvisa
        import pyvisa_py  # noqa: F401  (the backend must be importable too)
    except ImportError as error:
        skip(f"pyvisa with the pyvisa-py backend is not importable ({error}); install the "
             "Debian packages python3-pyvisa and python3-pyvisa-py")
    rm = pyvisa.ResourceManager("@py")
    inst = rm.open_resource("TCPIP::127.0.0.1::INSTR", timeout=5000)
    idn = inst.query("*IDN?").strip()
    check(idn == "Norvane Technologies,KV700A,PEER-2,A.04.00", f"*IDN? -> {idn!r}")
    data = inst.query_binary_values("DIAG:BLOC? 100000", datatype="B", container=bytes)
    check(block_pattern_ok(data, 100000), "query_binary_values of a 100000-byte block")

    # A response waiting unread shows as MAV (0x10) in the status byte; with *SRE 16 the
    # first serial poll also carries RQS (0x40), which the poll clears.
    inst.write("*SRE 16")
    inst.write("*IDN?")
    first = inst.read_stb()
    second = inst.read_stb()
    check(first == 0x50 and second == 0x10, f"read_stb with a response waiting: {first:#x}, "
          f"then {second:#x}")
    inst.clear()
    after = inst.read_stb()
    check(after == 0, f"clear discards the response: read_stb -> {after:#x}")
    check(inst.query("*OPC?").strip() == "1", "the session works after clear")
    check(inst.query("SYST:ERR?").strip() == '+0,"No error"', "no error queued on the way")
    inst.close()
    rm.close()


def check_lxi():
    lxi = shutil.which("lxi")
    if lxi is None:
        skip("lxi (Debian package lxi-tools) is not installed")

    def scpi(command, *options):
        done = subprocess.run([lxi, "scpi", "-a", "127.0.0.1", "-t", "5", *options, command],
                              capture_output=True, text=True, timeout=30)
        check(done.returncode == 0, f"lxi scpi {command!r} exits 0 ({done.stderr.strip()})")
        return done.stdout

    idn = scpi("*IDN?").strip()
    check(idn == "Norvane Technologies,KV700A,PEER-2,A.04.00", f"*IDN? -> {idn!r}")
    response = bytes(int(word, 16) for word in scpi("DIAG:BLOC? 100000", "-x").split())
    check(response.startswith(b"#6100000") and response.endswith(b"\n") and
          block_pattern_ok(response[8:-1], 100000),
          f"a 100000-byte block arrives whole ({len(response)} bytes with header and LF)")
    scpi("*CLS")
    err = scpi("SYST:ERR?").strip()
    check(err == '+0,"No error"', f"SYST:ERR? -> {err!r}")


def main():
    program, peer = sys.argv[1], sys.argv[2]
    if peer == "lxi" and shutil.which("lxi") is None:
        skip("lxi (Debian package lxi-tools) is not installed")
    sim = start_simulator(program)
    try:
        check_pyvisa() if peer == "pyvisa" else check_lxi()
    finally:
        sim.terminate()
        code = sim.wait(timeout=10)
    check(code == 0, "the simulator stopped cleanly on SIGTERM")


if __name__ == "__main__":
    main()
