# Checks what Ardour read for a new instance (the PARAM lines of ardour/session.lua) against the
# parameter table: ranges and defaults, and that whole-number parameters step.
# usage: check_ardour_params.py PARAMETERS_H SESSION_OUTPUT VST3|LV2
#        check_ardour_params.py --shown PARAMETERS_H SESSION_OUTPUT WHEN [ID=VALUE...]
#            the value Ardour shows for every LV2 parameter at WHEN (the SHOWN lines) is its
#            default, or the VALUE given for its ID, and Ardour shows no other control.
import sys
import param_table

if sys.argv[1] == "--shown":
    table = param_table.read (sys.argv[2])
    when = sys.argv[4]
    expected = { pid: float (default) for pid, _, _, _, _, default, _ in table }
    for pair in sys.argv[5:]:
        pid, value = pair.split ("=")
        expected[pid] = float (value)
    shown, others = {}, []
    for line in open (sys.argv[3]):
        f = line.split()
        if f[:2] == ["SHOWN", when]:
            shown[f[2]] = float (f[3])
        elif f[:1] == ["OTHER"]:
            others.append (line[6:].strip())
    wrong = [ "%s shows %s, expected %g" % (pid, shown.get (pid), v) for pid, v in expected.items()
              if pid not in shown or abs (shown[pid] - v) > 1e-4 ]
    wrong += [ "a control that is no parameter: %s" % name for name in others ]
    for w in wrong:
        print ("FAIL: Ardour, %s: %s" % (when, w))
    print ("LV2 values Ardour shows %s: %d checked, %d wrong" % (when, len (expected), len (wrong)))
    sys.exit (1 if wrong else 0)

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
