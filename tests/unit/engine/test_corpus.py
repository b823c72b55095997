"""Every archive of the writers' corpus (make_corpus.py) through sfxpack --test
and --extract with the native engine library: the tree that the peers agree
on, member for member, or the refusal that the manifest names, with a message
that says what failed and nothing written.

Usage: test_corpus.py SFXPACK ENGINE_LIBRARY CORPUS_DIR
"""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SFXPACK = LIBRARY = CORPUS = None
FAULT = 1


def tree(folder):
    """Relative path -> contents; folders end in '/' and hold None."""
    folder = Path(folder)
    return {p.relative_to(folder).as_posix() + ("/" if p.is_dir() else ""):
            None if p.is_dir() else p.read_bytes() for p in sorted(folder.rglob("*"))}


def manifest():
    for line in (CORPUS / "manifest.txt").read_text(encoding="utf-8").splitlines():
        fields = line.split("\t")
        yield fields[0], fields[1], fields[2:]


def sfxpack(*args):
    return subprocess.run([SFXPACK, *map(str, args), "--library", LIBRARY], capture_output=True,
                          text=True, timeout=600)


class CorpusTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.tmp = Path(self._tmp.name)

    def tearDown(self):
        self._tmp.cleanup()

    def test_every_archive(self):
        seen = 0
        for ident, expect, rest in manifest():
            with self.subTest(ident):
                seen += 1
                archive = CORPUS / "zips" / (ident + ".zip")
                out = self.tmp / ident
                tested = sfxpack("--test", archive)
                extracted = sfxpack("--extract", archive, out)
                both = tested.stdout + tested.stderr + extracted.stdout + extracted.stderr
                if expect == "extract":
                    self.assertEqual(tested.returncode, 0, both)
                    self.assertEqual(extracted.returncode, 0, both)
                    self.assertEqual(tree(out), tree(CORPUS / "expected" / ident))
                elif expect == "refuse":
                    text = rest[1]  # sfxpack tells the code in words; the text must be there
                    self.assertEqual(tested.returncode, FAULT, both)
                    self.assertEqual(extracted.returncode, FAULT, both)
                    for result in (tested, extracted):
                        self.assertIn(text, result.stderr)
                    self.assertEqual(tree(out), {}, "a refused archive wrote something")
                else:
                    self.fail("the peers disagree on %s (see peers.txt)" % ident)
        self.assertGreater(seen, 0, "the corpus is empty")


if __name__ == "__main__":
    SFXPACK, LIBRARY, CORPUS = sys.argv[1], sys.argv[2], Path(sys.argv[3])
    unittest.main(argv=sys.argv[:1], verbosity=2)
