"""The factory library generator: it reproduces the committed archive and demo sound after
listening to every sound, and refuses what it must refuse.

Run by CTest with VNX_RENDERER set to build/bin/vornex-render."""
import copy
import os
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "presets"))
import make_factory_zip as lib   # noqa: E402

RENDERER = os.environ.get("VNX_RENDERER", os.path.join(ROOT, "build", "bin", "vornex-render"))


def library():
    return lib.read_sounds(os.path.join(lib.HERE, "factory_sounds.txt"))


def refusal(sounds, **kwargs):
    try:
        lib.check(sounds, **kwargs)
    except SystemExit as e:
        return str(e)
    return None


class FactoryLibrary(unittest.TestCase):
    def test_listening_passes_and_the_committed_files_are_what_the_generator_writes(self):
        with tempfile.TemporaryDirectory() as tmp:
            zip_path, demo_path = os.path.join(tmp, "f.zip"), os.path.join(tmp, "demo.vnxpreset")
            sys.argv = ["make_factory_zip.py", "--renderer", RENDERER, zip_path, demo_path]
            lib.main()
            for made, committed in ((zip_path, "assets/factory_presets.zip"),
                                    (demo_path, "assets/demo/demo-song.vnxpreset")):
                with open(made, "rb") as a, open(os.path.join(ROOT, committed), "rb") as b:
                    self.assertTrue(a.read() == b.read(), committed + " is not what the generator writes")

    def test_refuses_what_a_preset_load_cannot_give(self):
        cases = [
            ("arp", 1, "stores arp=1"), ("mono", 1, "stores mono=1"),
            ("plate_hold", 0, "stores plate_hold=0"), ("spread", 3, "stores spread=3"),
        ]
        for key, value, message in cases:
            sounds = library()
            sounds[5]["values"][key] = value
            self.assertIn(message, refusal(sounds) or "", key)
        for name in ("Acid Arp", "Glide Mono Lead", "Dark Sequence", "Sync Lead"):
            sounds = library()
            sounds[5]["name"] = name
            self.assertIn("promises a performance mode", refusal(sounds) or "", name)

    def test_near_copies_are_refused_by_parameters_and_confirmed_by_spectrum(self):
        sounds = library()
        original = next(s for s in sounds if s["name"] == "Chamber Strings")
        copied = next(s for s in sounds if s["name"] == "Soft Orchestra")
        copied["values"] = copy.deepcopy(original["values"])
        copied["values"]["env_r"] -= 4
        copied["values"]["rev_size"] += 4
        copied["values"]["master"] -= 20          # a quieter copy is still a copy

        self.assertIn("near-copy of", refusal(sounds) or "")
        problems = lib.listen(sounds, RENDERER, near_copies_only=True)
        self.assertEqual(len(problems), 1, problems)
        self.assertRegex(problems[0], "(Soft Orchestra.*Chamber Strings|Chamber Strings.*Soft Orchestra)")

        # an octave apart is another sound, however close the knobs
        copied["values"]["range"] = 2
        self.assertIsNone(refusal(sounds))
        self.assertEqual(lib.listen(sounds, RENDERER, near_copies_only=True), [])


if __name__ == "__main__":
    unittest.main()
