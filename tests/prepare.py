#!/usr/bin/env python3
"""Brings up the emulator (wine's prefix and server) before the real tests,
or with --stop, after the last of them, stops the server of that prefix
and all that runs under it, so that nothing of wine outlives the tests."""

import sys

from support.harness import Target, parse_args

args = parse_args(__doc__, lambda p: p.add_argument("--stop", action="store_true"))
target = Target.from_args(args)
if args.stop:
    target.stop()
    print("emulator stopped" if target.emulator else "nothing to stop")
    sys.exit(0)
target.prepare()
print("emulator ready" if target.emulator else "nothing to prepare")
sys.exit(0)
