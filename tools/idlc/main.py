#!/usr/bin/env python3
"""Runs the interface compiler; see idlc/cli.py for the command line."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from idlc.cli import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
