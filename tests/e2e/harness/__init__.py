"""What the end-to-end scripts share: they start the real program (the Linux window, the
Windows window under Wine, or the engine alone under Wine) between the decoder simulator
and the lap-display monitor, and check the records byte for byte.

- `process`: children that die with the harness, waiting on a condition, Skip and Failure.
- `records`: the lap records the bridge must send, and their checks.
- `rig`: one case's folder and peers (decoder-sim, tx-monitor), `run_case` and `main`.
- `window`: an X server, xdotool, and a `Session` that drives the main window and dialogs.
- `cases`: the window cases both windows run, built from steps.
- `wine`: COM ports of a Wine prefix.

Each script keeps what is its own: how its program starts, how its COM ports are
published, and what its toolkit does its own way.
"""

from .process import SKIP, TIMEOUT, Child, Failure, Skip, die_with_parent, wait_for
from .records import expected_records, lap_record, monitor_records
from .window import (COM_TYPE, EXIT, MAIN_SIZE, PROTOCOL, SET_TX_PORT, SETTINGS, START, DialogUnits, Geometry, X,
                     Xvfb)

# The name the package test (tests/package) imports it by.
_die_with_parent = die_with_parent
