# Prints parameter values from the newest LV2 state Ardour saved for a session's only plug-in:
# usage: lv2_state_values.py SESSION_DIR ID... -> "id=value ..."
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

dirs = sorted (glob.glob (sys.argv[1] + "/plugins/*/state*"), key=lambda d: int (re.sub (r".*state", "", d)))
ttl = open (dirs[-1] + "/state.ttl").read()
blob = juce_base64 (re.search (r'StateString>\s*"([^"]+)"', ttl).group (1))
doc = ET.fromstring (blob[8:].rstrip (b"\0").decode ("utf-8"))
values = { p.get ("id"): float (p.get ("value")) for p in doc.iter ("PARAM") }
print (" ".join ("%s=%g" % (k, values[k]) for k in sys.argv[2:]))
