# The parameter table as the plug-in builds it, read from src/engine/Parameters.h so the host
# checks compare against the one source of truth: [(id, name, kind, min, max, default, labels)].
import re

def read (parameters_h):
    text = open (parameters_h).read()
    row = re.compile (r'\{\s*"(\w+)",\s*"([^"]*)",\s*ParamKind::(\w+),\s*(-?\d+),\s*(-?\d+),\s*(-?\d+),\s*(nullptr|"[^"]*")\s*\}')
    table = []
    for m in row.finditer (text):
        labels = None if m.group (7) == "nullptr" else m.group (7)[1:-1].split ("|")
        table.append ((m.group (1), m.group (2), m.group (3), int (m.group (4)), int (m.group (5)), int (m.group (6)), labels))
    assert len (table) == 49, "the parameter table has %d rows" % len (table)
    return table
