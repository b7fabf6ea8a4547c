"""What the test drivers share: the harness, scratch copies of the tree,
mounts. The readers and the presets are the workshop's (workshop/, at the
tree's top), which the drivers import from there."""

import os
import sys

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
if _ROOT not in sys.path:
    sys.path.insert(1, _ROOT)
