#!/usr/bin/env python3
"""Peer check: PyVISA with the pyvisa-py backend talks to the simulator program over
TCPIP::127.0.0.1::<port>::SOCKET. Usage: pyvisa_peer_check.py <path of norvanesa-sim>.

Exits 77 (reported as skipped by ctest) when pyvisa or pyvisa-py cannot be imported.
"""
import subprocess
import sys

SKIP = 77

try:
    import pyvisa
    import pyvisa_py  # noqa: F401  (the backend must be importable too)
except ImportError as error:
    print(f"SKIPPED: pyvisa with the pyvisa-py backend is not importable ({error}); "
          "install the Debian packages python3-pyvisa and python3-pyvisa-py")
    sys.exit(SKIP)


def check(condition, what):
    if not condition:
        print(f"FAILED: {what}")
        sys.exit(1)
    print(f"ok: {what}")


def main():
    program = sys.argv[1]
    sim = subprocess.Popen([program, "--port", "0", "--model", "KV700A", "--serial", "PEER-1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        line = sim.stdout.readline().strip()
        check(line.startswith("NORVANESA_SIM_PORT="), f"port line '{line}'")
        port = int(line.split("=", 1)[1])
        rm = pyvisa.ResourceManager("@py")
        inst = rm.open_resource(f"TCPIP::127.0.0.1::{port}::SOCKET",
                                read_termination="\n", write_termination="\n", timeout=5000)
        idn = inst.query("*IDN?")
        check(idn == "Norvane Technologies,KV700A,PEER-1,A.04.00", f"*IDN? -> {idn!r}")
        check(inst.query("SYST:ERR?") == '+0,"No error"', "SYST:ERR? on an empty queue")
        inst.write("NOT:A:COMMAND")
        check(inst.query("SYST:ERR?") == '-113,"Undefined header"', "SYST:ERR? after a bad header")

        data = inst.query_binary_values("DIAG:BLOC? 100000", datatype="B", container=bytes)
        check(len(data) == 100000 and all(data[i] == i % 256 for i in range(0, 100000, 997)),
              "query_binary_values of a 100000-byte definite block")
        image = inst.query_binary_values("HCOP:SDUM:DATA? BMP", datatype="B", container=bytes)
        check(image[:2] == b"BM" and int.from_bytes(image[2:6], "little") == len(image),
              f"screen dump is a bitmap of {len(image)} bytes")
        check(inst.query("*OPC?") == "1", "the session is in step after the blocks")
        inst.close()
        rm.close()
    finally:
        sim.terminate()
        code = sim.wait(timeout=10)
    check(code == 0, "the simulator stopped cleanly on SIGTERM")


if __name__ == "__main__":
    main()
