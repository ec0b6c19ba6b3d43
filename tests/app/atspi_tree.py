#!/usr/bin/python3
# Prints the accessibility tree of one process as a screen reader reaches it, over AT-SPI on the session's
# accessibility bus: one line per object, "ROLE<TAB>NAME<TAB>ACTIONS" (actions joined with ","), in tree order.
# Usage: atspi_tree.py PID [MAX_OBJECTS]. Exits 2 when no application of that process is on the bus.
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def clean(text):
    return (text or "").replace("\t", " ").replace("\n", " ")


def actions(node):
    try:
        action = node.get_action_iface()
    except Exception:
        return ""
    if action is None:
        return ""
    try:
        return ",".join(action.get_action_name(i) for i in range(action.get_n_actions()))
    except Exception:
        return ""


def main():
    pid = int(sys.argv[1])
    limit = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    desktop = Atspi.get_desktop(0)
    apps = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                apps.append(app)
        except Exception:
            continue
    if not apps:
        sys.exit(2)
    count = 0
    # The web page lives in a process of its own whose objects hang under the window's web view; the walk
    # follows children across that boundary as a screen reader does.
    stack = list(reversed(apps))
    while stack and count < limit:
        node = stack.pop()
        count += 1
        try:
            role = node.get_role_name()
            name = node.get_name()
            n = node.get_child_count()
        except Exception:
            continue
        print(f"{clean(role)}\t{clean(name)}\t{actions(node)}", flush=False)
        children = []
        for i in range(min(n, 2000)):
            try:
                child = node.get_child_at_index(i)
            except Exception:
                child = None
            if child is not None:
                children.append(child)
        stack.extend(reversed(children))
    sys.stdout.flush()


main()
