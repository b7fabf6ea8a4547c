#!/usr/bin/env python3
"""Brings up the emulator (wine's prefix and server) before the real tests."""

import sys

from support.harness import Target, parse_args

target = Target.from_args(parse_args(__doc__))
target.prepare()
print("emulator ready" if target.emulator else "nothing to prepare")
sys.exit(0)
