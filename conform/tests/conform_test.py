#!/usr/bin/python3
"""ambrel-conform end to end: Ambrel passes every check and its JUnit XML
is valid; each broken plug-in fails the check it breaks; the options that
spare a real camera skip what they name; the command line's refusals."""

import argparse
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

FAILED = []


def check(condition, what):
    if not condition:
        FAILED.append(what)
        print("FAIL: " + what)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Checker:
    def __init__(self, args):
        self.args = args
        os.makedirs(args.work, exist_ok=True)

    def run(self, plugin, *options, junit=None):
        command = [self.args.runner, self.args.checker]
        if plugin is not None:
            command.append(windows_path(plugin))
        if junit is not None:
            command += ["--junit", windows_path(junit)]
        command += list(options)
        done = subprocess.run(command, capture_output=True, text=True, timeout=300)
        return done.returncode, done.stdout, done.stderr

    def catalogue(self):
        code, out, _ = self.run(None, "--list")
        check(code == 0, "--list exits 0")
        return [line.split()[0] for line in out.splitlines() if line.strip()]


def results(junit):
    """The check results of a JUnit file: id -> (outcome, message)."""
    root = ET.parse(junit).getroot()
    check(root.tag == "testsuites", junit + ": root <testsuites>")
    suites = root.findall("testsuite")
    check(len(suites) == 1, junit + ": one <testsuite>")
    found = {}
    for case in suites[0].findall("testcase"):
        check(case.get("classname", "").startswith("conform."), "classname of " + case.get("name"))
        float(case.get("time"))
        check_id = case.get("name").split(" ", 1)[0]
        check(check_id not in found, junit + ": " + check_id + " once")
        failure = case.find("failure")
        skipped = case.find("skipped")
        if failure is not None:
            found[check_id] = ("fail", failure.get("message"))
        elif skipped is not None:
            found[check_id] = ("skip", skipped.get("message"))
        else:
            found[check_id] = ("pass", "")
    suite = suites[0]
    counts = [outcome for outcome, _ in found.values()]
    check(int(suite.get("tests")) == len(found), junit + ": tests attribute")
    check(int(suite.get("failures")) == counts.count("fail"), junit + ": failures attribute")
    check(int(suite.get("skipped")) == counts.count("skip"), junit + ": skipped attribute")
    return found


def test_ambrel(checker, args):
    ids = checker.catalogue()
    check(len(ids) >= 50 and len(set(ids)) == len(ids), "the catalogue lists unique ids")
    junit = os.path.join(args.work, "ambrel.xml")
    code, out, err = checker.run(args.ambrel, junit=junit)
    print(out)
    check(code == 0, "Ambrel: exit 0 (got %d) %s" % (code, err))
    found = results(junit)
    check(sorted(found) == sorted(ids), "Ambrel: every check reported")
    not_passed = {k: v for k, v in found.items() if v[0] != "pass"}
    check(not not_passed, "Ambrel: every check passes: %s" % not_passed)
    check(out.rstrip().endswith("%d passed, 0 failed, 0 skipped" % len(ids)), "Ambrel: the summary line")


# Each broken plug-in and the checks it must fail; the sound one fails none.
BROKEN = [
    ("sound", []),
    ("decorated", ["DLL-02"]),
    ("cdecl", ["DLL-03", "XCH-05", "LNG-03"]),
    ("line_count", ["XCH-03"]),
    ("never_completes", ["EXP-03"]),
    ("row_past_window", ["RDO-04"]),
    ("succes_on_failure", ["ERR-01"]),
    ("long_line", ["XCH-04"]),
    ("handle_leak", ["CYC-02"]),
]


def test_broken(checker, args):
    for variant, expected in BROKEN:
        junit = os.path.join(args.work, variant + ".xml")
        code, out, err = checker.run(os.path.join(args.broken, variant + ".dll"), "--cycles", "1",
                                     junit=junit)
        found = results(junit)
        failed = sorted(k for k, (outcome, _) in found.items() if outcome == "fail")
        print("%-18s exit %d, failed %s" % (variant, code, failed))
        if expected:
            check(code == 1, variant + ": exit 1 (got %d) %s" % (code, err))
            for check_id in expected:
                check(check_id in failed, variant + ": " + check_id + " fails (failed: %s)" % failed)
                if check_id in found:
                    check("expected" in found[check_id][1], variant + ": " + check_id + " says what was expected")
        else:
            check(code == 0 and not failed, variant + ": passes (exit %d, failed %s)\n%s" % (code, failed, out))
    # The row past the window is named where it lies.
    row = results(os.path.join(args.work, "row_past_window.xml"))["RDO-04"][1]
    check("row 49" in row, "row_past_window: the first row past the window is named: " + row)


def test_cli(checker, args):
    code, _, err = checker.run(None)
    check(code == 2 and "missing" in err, "no plug-in: exit 2 (got %d) %s" % (code, err))
    code, _, err = checker.run(os.path.join(args.work, "no-such-plugin.dll"))
    check(code == 2 and "no such file" in err, "a missing file: exit 2 (got %d) %s" % (code, err))
    code, _, _ = checker.run(args.ambrel, "--ccd", "3")
    check(code not in (0, 1), "--ccd 3 is refused (got %d)" % code)

    # What a real camera should not do unattended is skipped, and said so.
    junit = os.path.join(args.work, "spared.xml")
    code, out, err = checker.run(args.ambrel, "--no-cooling", "--max-exposure", "0.2", "--cycles", "0",
                                 junit=junit)
    check(code == 0, "spared run: exit 0 (got %d) %s\n%s" % (code, err, out))
    found = results(junit)
    for check_id, reason in [("TMP-02", "--no-cooling"), ("TMP-03", "--no-cooling"),
                             ("ABT-02", "--max-exposure"), ("CYC-01", "--cycles 0")]:
        check(found.get(check_id, ("", ""))[0] == "skip" and reason in found[check_id][1],
              "spared run: %s skipped for %s: %s" % (check_id, reason, found.get(check_id)))
    check(found["EXP-03"][0] == "pass", "spared run: the short exposure is still checked")

    junit = os.path.join(args.work, "budget.xml")
    code, out, _ = checker.run(args.ambrel, "--time-budget", "0.001", "--cycles", "0", junit=junit)
    found = results(junit)
    skipped = [k for k, (o, why) in found.items() if o == "skip" and "time budget" in why]
    check(code == 0 and "EXP-01" in skipped, "a used-up budget skips the exposures: %s" % skipped)
    check(found["DLL-02"][0] == "pass", "a used-up budget still checks the exports")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("group", choices=["ambrel", "broken", "cli"])
    parser.add_argument("--checker", required=True)
    parser.add_argument("--ambrel", required=True)
    parser.add_argument("--broken", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--runner", required=True)
    args = parser.parse_args()
    checker = Checker(args)
    {"ambrel": test_ambrel, "broken": test_broken, "cli": test_cli}[args.group](checker, args)
    if FAILED:
        print("%d check(s) of the test failed" % len(FAILED))
        return 1
    print("conform_%s: all good" % args.group)
    return 0


if __name__ == "__main__":
    sys.exit(main())
