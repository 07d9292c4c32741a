#!/usr/bin/env bash
# Saves a PNG of the whole X screen named by DISPLAY (with XAUTHORITY, when the
# server asks for one): the way to look at a program that runs under Xvfb.
#
#   DISPLAY=:99 XAUTHORITY=... tools/run/screenshot.sh shot.png
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: DISPLAY=<display> $0 <file.png>" >&2; exit 2; }
[ -n "${DISPLAY:-}" ] || { echo "[screenshot] DISPLAY is not set" >&2; exit 2; }
# The system Python: its GTK bindings come from the Debian packages python3-gi and gir1.2-gtk-3.0.
exec /usr/bin/python3 - "$1" <<'PY'
import sys
import gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk

root = Gdk.get_default_root_window()
if root is None:
    sys.exit("[screenshot] cannot open the display")
shot = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
shot.savev(sys.argv[1], "png", [], [])
print(f"[screenshot] saved {sys.argv[1]} ({root.get_width()}x{root.get_height()})")
PY
