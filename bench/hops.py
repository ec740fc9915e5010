# gdb script (python) for bench/hops.sh: counts the distinct functions of the
# sh namespace, and the source files that hold them, that one pass of the
# helper runs through, from the entry of SHAppDelegate::loadSchedule to its
# return. The start's pass is passed over; the next pass reads an unchanged
# schedule file, and the one after it a file whose bytes were changed just
# before it.
import os

import gdb

OUT = os.environ["HOPS_OUT"]
SCHEDULE = os.environ["HOPS_SCHEDULE"]
CHANGED = os.environ["HOPS_CHANGED"]
# The passes measured, by their number (the start's is 1).
MEASURED = {2: "unchanged", 3: "changed"}

gdb.execute("set pagination off")
gdb.execute("set confirm off")
gdb.execute("set breakpoint pending on")
gdb.execute("set startup-with-shell off")
# Stops at every function of the namespace (inlined copies too); lambdas
# and the std:: templates they instantiate count under the sh:: function
# that holds them.
gdb.execute("rbreak ^sh::", to_string=True)
function_breaks = [b for b in gdb.breakpoints() if b.location]
for b in function_breaks:
    b.enabled = False

state = {"pass": 0, "recording": None, "hits": {}}


def source_of(frame):
    fn = frame.function()
    if fn is None or fn.symtab is None:
        return None, None
    return fn.print_name, source_file(fn.symtab.filename)


def source_file(path):
    # The build names sources from its own folder, and a layer's headers
    # from the copies it exports (layers/<layer>/...): both stand for the
    # one file of the source tree.
    parts = [p for p in path.split("/") if p not in ("", ".", "..")]
    if "ScheduleHelper" in parts:
        return "/".join(parts[parts.index("ScheduleHelper"):])
    if parts[:1] == ["layers"]:
        return "/".join(["ScheduleHelper"] + parts[2:])
    return path


def short_name(name):
    # Without its parameters: overloads are told apart by the count.
    depth = 0
    for i, c in enumerate(name):
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif c == "(" and depth == 0 and not name.startswith("(", i + 1):
            if "{lambda" not in name[:i] and "(anonymous" not in name[i:i + 11]:
                return name[:i]
    return name


class PassEnd(gdb.FinishBreakpoint):
    def stop(self):
        name = state["recording"]
        state["recording"] = None
        for b in function_breaks:
            b.enabled = False
        if name is not None:
            write(name, state["hits"])
        if state["pass"] == 2:
            # The next pass finds other bytes.
            with open(CHANGED, "rb") as f:
                data = f.read()
            with open(SCHEDULE, "wb") as f:
                f.write(data)
        # After the last one measured the helper is stopped here.
        return state["pass"] >= max(MEASURED)

    def out_of_scope(self):
        pass


class PassStart(gdb.Breakpoint):
    def stop(self):
        state["pass"] += 1
        n = state["pass"]
        PassEnd(gdb.newest_frame(), internal=True)
        if n in MEASURED:
            state["recording"] = MEASURED[n]
            name, path = source_of(gdb.newest_frame())
            state["hits"] = {name: path}
            for b in function_breaks:
                b.enabled = True
        return False


def write(name, hits):
    files = sorted({f for f in hits.values() if f})
    # The helper's own layer (the delegate and its helpers, the files at
    # the top of ScheduleHelper/) and the layers below it.
    def own(f):
        return f.count("/") == 1
    own_fns = [k for k, v in hits.items() if v and own(v)]
    own_files = [f for f in files if own(f)]
    with open(OUT, "a") as out:
        out.write("%s pass: %d functions in %d files; the helper's own "
                  "layer %d in %d, the layers below %d in %d\n" %
                  (name, len(hits), len(files), len(own_fns), len(own_files),
                   len(hits) - len(own_fns), len(files) - len(own_files)))
        for f in files:
            fns = sorted(short_name(k) for k, v in hits.items() if v == f)
            out.write("  %s (%d): %s\n" % (f, len(fns), ", ".join(fns)))


def on_stop(event):
    if not isinstance(event, gdb.BreakpointEvent):
        return
    if state["recording"] is None:
        return
    frame = gdb.newest_frame()
    name, path = source_of(frame)
    if name is None:
        return
    state["hits"].setdefault(name, path)
    # Distinct functions are counted: one hit of each is enough.
    for b in event.breakpoints:
        if b in function_breaks:
            b.enabled = False


gdb.events.stop.connect(on_stop)
PassStart("sh::SHAppDelegate::loadSchedule", internal=True)
gdb.execute("run")
while state["pass"] < max(MEASURED) or state["recording"] is not None:
    gdb.execute("continue")
gdb.execute("kill")
