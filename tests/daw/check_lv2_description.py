# Checks the LV2 bundle's parameter descriptions (dsp.ttl as N-Triples from sordi) against the
# parameter table: one control input port per parameter after the wrapper's ports, in table
# order, symbol = id, name, range, default, integer/enumeration/toggled, scale points at plain
# values with their labels, no parameter also declared as a property; and the product version
# on the plug-in's project.
# usage: check_lv2_description.py PARAMETERS_H DSP_NTRIPLES VERSION
import re, sys
import param_table

table = param_table.read (sys.argv[1])
version = sys.argv[3]
PLUG = "urn:hollowtide:vornex:"
LV2 = "http://lv2plug.in/ns/lv2core#"
RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#"
RDFS = "http://www.w3.org/2000/01/rdf-schema#"
ATOM = "http://lv2plug.in/ns/ext/atom#"
DOAP = "http://usefulinc.com/ns/doap#"

term = r'(<[^>]*>|_:\S+|"(?:[^"\\]|\\.)*"(?:\^\^<[^>]*>|@\S+)?)'
triples = {}
for line in open (sys.argv[2]):
    m = re.match (r'\s*' + term + r'\s+' + term + r'\s+' + term + r'\s*\.\s*$', line)
    if m:
        triples.setdefault ((m.group (1), m.group (2)), []).append (m.group (3))

def objects (s, p): return triples.get ((s, "<" + p + ">"), [])
def literal (o): return re.match (r'"((?:[^"\\]|\\.)*)"', o).group (1)
def number (o): return float (literal (o))

PLUGIN = "<urn:hollowtide:vornex>"
FIRST_PORT = 7   # after the LV2 wrapper's own ports
ports = {}
for port in objects (PLUGIN, LV2 + "port"):
    symbol = [literal (o) for o in objects (port, LV2 + "symbol")]
    if symbol:
        ports[symbol[0]] = port

errors = []
if objects (PLUGIN, "http://lv2plug.in/ns/ext/patch#writable"):
    errors.append ("the plug-in still declares writable properties: hosts would show each parameter twice")
for index, (pid, name, kind, lo, hi, default, labels) in enumerate (table):
    s = ports.get (pid)
    if s is None:
        errors.append ("%s: no control port" % pid)
        continue
    def expect (what, got, want):
        if got != want:
            errors.append ("%s: %s is %r, expected %r" % (pid, what, got, want))
    expect ("index", [int (number (o)) if o.startswith ('"') else o for o in objects (s, LV2 + "index")], [FIRST_PORT + index])
    expect ("types", sorted (objects (s, RDF + "type")), sorted (["<" + LV2 + "InputPort>", "<" + LV2 + "ControlPort>"]))
    expect ("name", [literal (o) for o in objects (s, LV2 + "name")], [name])
    expect ("default", [number (o) for o in objects (s, LV2 + "default")], [default])
    expect ("minimum", [number (o) for o in objects (s, LV2 + "minimum")], [lo])
    expect ("maximum", [number (o) for o in objects (s, LV2 + "maximum")], [hi])
    want = { "choice": ["enumeration", "integer"], "integer": ["integer"], "toggle": ["toggled"] }.get (kind, [])
    expect ("properties", sorted (objects (s, LV2 + "portProperty")), ["<" + LV2 + p + ">" for p in want])
    points = sorted ((number (objects (p, RDF + "value")[0]), literal (objects (p, RDFS + "label")[0]))
                     for p in objects (s, LV2 + "scalePoint"))
    expect ("scale points", points, [(float (v), l) for v, l in enumerate (labels)] if kind == "choice" else [])

project = objects ("<urn:hollowtide:vornex>", LV2 + "project")
releases = [r for p in project for r in objects (p, DOAP + "release")]
revisions = [literal (v) for r in releases for v in objects (r, DOAP + "revision")]
if revisions != [version]:
    errors.append ("project release revision is %r, expected %r" % (revisions, version))

for e in errors:
    print ("FAIL: " + e)
print ("LV2 description: %d parameters and the version checked, %d wrong" % (len (table), len (errors)))
sys.exit (1 if errors else 0)
