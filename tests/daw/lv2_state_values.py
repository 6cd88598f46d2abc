# Reads the parameter values from the newest LV2 state Ardour saved for a session's only plug-in.
# usage: lv2_state_values.py SESSION_DIR [ID...]        -> prints "id=value ..." (every id if none)
#        lv2_state_values.py --check SESSION_DIR PARAMETERS_H [ID=VALUE...]
#            every parameter of the table holds its default, or the VALUE given for its ID;
#            prints a FAIL line for each one that does not and exits 1.
# The state is the plug-in's own blob in JUCE's base64 ("size.data", 6 bits a character, low bits
# first); the blob is "VC2!", a 4-byte size, then the state document.
import sys, re, glob
import xml.etree.ElementTree as ET

def juce_base64 (text):
    size, data = text.split (".", 1)
    table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    out = bytearray (int (size))
    bit = 0
    for ch in data:
        v = table.index (ch)
        for k in range (6):
            if bit < len (out) * 8 and (v >> k) & 1:
                out[bit >> 3] |= 1 << (bit & 7)
            bit += 1
    return bytes (out)

def saved_values (session):
    dirs = sorted (glob.glob (session + "/plugins/*/state*"), key=lambda d: int (re.sub (r".*state", "", d)))
    ttl = open (dirs[-1] + "/state.ttl").read()
    blob = juce_base64 (re.search (r'StateString>\s*"([^"]+)"', ttl).group (1))
    doc = ET.fromstring (blob[8:].rstrip (b"\0").decode ("utf-8"))
    return { p.get ("id"): float (p.get ("value")) for p in doc.iter ("PARAM") }

if sys.argv[1] == "--check":
    import param_table
    values = saved_values (sys.argv[2])
    expected = { pid: float (default) for pid, _, _, _, _, default, _ in param_table.read (sys.argv[3]) }
    for pair in sys.argv[4:]:
        pid, value = pair.split ("=")
        expected[pid] = float (value)
    wrong = [ "%s is %s, expected %g" % (pid, values.get (pid), v) for pid, v in expected.items()
              if pid not in values or abs (values[pid] - v) > 1e-4 ]
    for w in wrong:
        print ("FAIL: plug-in state: " + w)
    sys.exit (1 if wrong else 0)

values = saved_values (sys.argv[1])
print (" ".join ("%s=%g" % (k, values[k]) for k in (sys.argv[2:] or sorted (values))))
