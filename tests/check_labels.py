"""Every test of a build tree carries the tree's label (native or wine), so
that `ctest -L native` or `-L wine` selects the whole tree; a test that asks
for labels of its own keeps the tree's label beside them.

    check_labels.py CTEST BUILD_DIR TREE_LABEL
"""

import json
import subprocess
import sys


def main() -> int:
    ctest, build_dir, tree_label = sys.argv[1:4]
    listing = subprocess.run([ctest, "--test-dir", build_dir, "--show-only=json-v1"],
                             capture_output=True, check=True, timeout=600)
    tests = json.loads(listing.stdout)["tests"]
    unlabelled = []
    for test in tests:
        labels = next((p["value"] for p in test.get("properties", []) if p["name"] == "LABELS"), [])
        if tree_label not in labels:
            unlabelled.append(f"{test['name']}: {labels}")
    print(f"{len(tests)} tests, {len(tests) - len(unlabelled)} labelled {tree_label}")
    for line in unlabelled:
        print(f"  without {tree_label}: {line}")
    return 1 if unlabelled or not tests else 0


if __name__ == "__main__":
    sys.exit(main())
