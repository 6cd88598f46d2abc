# Checks the LV2 bundle's parameter descriptions (dsp.ttl as N-Triples from sordi) against the
# parameter table: value type, range, default, scale points at plain values with their labels,
# and the product version on the plug-in's project.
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

errors = []
for pid, name, kind, lo, hi, default, labels in table:
    s = "<" + PLUG + pid + ">"
    def expect (what, got, want):
        if got != want:
            errors.append ("%s: %s is %r, expected %r" % (pid, what, got, want))
    rng = { "knob": "Float", "toggle": "Bool" }.get (kind, "Int")
    expect ("label", [literal (o) for o in objects (s, RDFS + "label")], [name])
    expect ("range", objects (s, RDFS + "range"), ["<" + ATOM + rng + ">"])
    expect ("default", [number (o) for o in objects (s, LV2 + "default")], [default])
    expect ("minimum", [number (o) for o in objects (s, LV2 + "minimum")], [lo])
    expect ("maximum", [number (o) for o in objects (s, LV2 + "maximum")], [hi])
    points = sorted ((number (objects (p, RDF + "value")[0]), literal (objects (p, RDFS + "label")[0]))
                     for p in objects (s, LV2 + "scalePoint"))
    want = [] if kind in ("knob", "integer") else list (enumerate (labels if kind == "choice" else ["Off", "On"]))
    expect ("scale points", points, [(float (v), l) for v, l in want])

project = objects ("<urn:hollowtide:vornex>", LV2 + "project")
releases = [r for p in project for r in objects (p, DOAP + "release")]
revisions = [literal (v) for r in releases for v in objects (r, DOAP + "revision")]
if revisions != [version]:
    errors.append ("project release revision is %r, expected %r" % (revisions, version))

for e in errors:
    print ("FAIL: " + e)
print ("LV2 description: %d parameters and the version checked, %d wrong" % (len (table), len (errors)))
sys.exit (1 if errors else 0)
