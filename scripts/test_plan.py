#!/usr/bin/env python3
"""test_plan.py TREE FIRST-REGEX [ctest selection args...]

Prints the tests of a build tree that the selection picks, one line each, "GROUP WEIGHT
NAME": group 0 the tests whose name matches FIRST-REGEX (the ones a pass short of time
runs before any other), group 1 the rest. WEIGHT is the test's COST property (the seconds
it took in a checked pass, shared by its shards), or a small default for a test without
one. Within each group the lines come lightest first, so that a pass cut short has run as
many test processes as its time allowed.

scripts/test.sh runs a pass in the batches it cuts from these lines, and estimates what
is left from the seconds per weight the batches already run took on this machine.
"""
import json
import re
import subprocess
import sys

# The weight of a test with no recorded cost: most such tests run in a few seconds; a
# larger guess makes the estimate of a remainder cautious rather than hopeful.
DEFAULT_WEIGHT = 8.0


def main():
    if len(sys.argv) < 3:
        sys.stderr.write("usage: test_plan.py TREE FIRST-REGEX [ctest args...]\n")
        return 2
    tree, first = sys.argv[1], re.compile(sys.argv[2])
    out = subprocess.run(["ctest", "--test-dir", tree, "--show-only=json-v1"] + sys.argv[3:],
                         check=True, capture_output=True, text=True).stdout
    rows = []
    for test in json.loads(out).get("tests", []):
        weight = DEFAULT_WEIGHT
        for prop in test.get("properties", []):
            if prop.get("name") == "COST" and float(prop.get("value", 0)) > 0:
                weight = float(prop["value"])
        name = test["name"]
        rows.append((0 if first.search(name) else 1, weight, name))
    rows.sort()
    for group, weight, name in rows:
        print(f"{group} {weight:g} {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
