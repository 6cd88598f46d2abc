# Checks what Ardour read for a new instance (the PARAM lines of ardour/session.lua) against the
# parameter table: ranges and defaults, and that whole-number parameters step.
# usage: check_ardour_params.py PARAMETERS_H SESSION_OUTPUT VST3|LV2
import sys
import param_table

table = param_table.read (sys.argv[1])
fmt = sys.argv[3]
seen = {}
for line in open (sys.argv[2]):
    if line.startswith ("PARAM "):
        f = line.split (None, 8)
        seen[f[1]] = { "steps": int (f[2]), "integer": f[3] == "true", "toggled": f[4] == "true",
                       "lower": float (f[5]), "upper": float (f[6]), "normal": float (f[7]), "name": f[8].strip() }

errors = []
for index, (pid, name, kind, lo, hi, default, labels) in enumerate (table):
    key = str (index) if fmt == "VST3" else pid
    p = seen.get (key)
    if p is None:
        errors.append ("%s: Ardour shows no such parameter" % pid)
        continue
    whole = kind != "knob"
    if fmt == "VST3":
        # 0..1 with the default normalised; a discrete parameter has its step count
        expect = { "name": name, "lower": 0.0, "upper": 1.0, "normal": (default - lo) / (hi - lo) }
        if hi - lo == 1:
            expect["toggled"] = True   # Ardour shows a VST3 parameter of one step as a switch
        elif whole:
            expect["steps"] = hi - lo + 1
    else:
        # plain range and default; whole numbers step, switches toggle
        expect = { "lower": lo, "upper": hi, "normal": default, "integer": kind in ("choice", "integer"),
                   "toggled": kind == "toggle" }
    for k, v in expect.items():
        got = p[k]
        if (abs (got - v) > 1e-4) if isinstance (v, float) and not isinstance (v, bool) else got != v:
            errors.append ("%s: %s is %r, expected %r" % (pid, k, got, v))

for e in errors:
    print ("FAIL: " + e)
print ("%s parameters in Ardour: %d checked, %d wrong" % (fmt, len (table), len (errors)))
sys.exit (1 if errors else 0)
