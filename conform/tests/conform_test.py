#!/usr/bin/python3
"""ambrel-conform end to end: Ambrel passes every check and its JUnit XML
is valid; each broken plug-in fails the checks it is built to fail (or is
warned of those of warning severity), the checks its failure blocks are
reported not run, and the failures say what was due and how far off; every
check of the catalogue has such a plug-in; each hostile one
(a hang, an exit, a crash on its own thread, no answer written, always
raised, always faulting) ends the run with a failing exit within its limit
and a JUnit file that names the fault, the time budget bounds a run that
hangs, and a run cut off keeps a file that parses; the options that spare
a real camera skip what they name; the command line's refusals, with
exit status 2."""

import argparse
import concurrent.futures
import os
import re
import signal
import subprocess
import sys
import time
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

    def command(self, plugin, options, junit):
        command = [self.args.runner, self.args.checker]
        if plugin is not None:
            command.append(windows_path(plugin))
        if junit is not None:
            command += ["--junit", windows_path(junit)]
        return command + list(options)

    def run(self, plugin, *options, junit=None, environment=None):
        env = dict(os.environ, **(environment or {}))
        done = subprocess.run(self.command(plugin, options, junit), capture_output=True, text=True,
                              timeout=300, env=env)
        return done.returncode, done.stdout, done.stderr

    def catalogue(self):
        code, out, _ = self.run(None, "--list")
        check(code == 0, "--list exits 0")
        return [line.split()[0] for line in out.splitlines() if line.strip()]


def results(junit):
    """The check results of a JUnit file: id -> (outcome, message); a
    warning is a passed case whose output says "warning: ..."."""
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
        error = case.find("error")
        output = case.find("system-out")
        if failure is not None:
            found[check_id] = ("fail", failure.get("message"))
        elif error is not None:
            check(error.get("type") == "not run", junit + ": " + check_id + " error of type 'not run'")
            found[check_id] = ("notrun", error.get("message"))
        elif skipped is not None:
            found[check_id] = ("skip", skipped.get("message"))
        elif output is not None and (output.text or "").startswith("warning: "):
            found[check_id] = ("warn", output.text)
        else:
            found[check_id] = ("pass", "")
    suite = suites[0]
    counts = [outcome for outcome, _ in found.values()]
    check(int(suite.get("tests")) == len(found), junit + ": tests attribute")
    # A warning is no failure: JUnit counts it among the passed cases.
    check(int(suite.get("failures")) == counts.count("fail"), junit + ": failures attribute")
    check(int(suite.get("skipped")) == counts.count("skip"), junit + ": skipped attribute")
    check(int(suite.get("errors")) == counts.count("notrun"), junit + ": errors attribute")
    return found


# Rows that take a while to grab, as a real camera's do, for the runs of
# Ambrel with the stand-in: its readout still runs when the second start of
# RDO-06 comes, rather than ending at some moment around it.
SLOW_ROWS = {"AMBREL_SIM_DELAY": "FLIGrabRow:5"}


def test_ambrel(checker, args):
    ids = checker.catalogue()
    check(len(ids) >= 50 and len(set(ids)) == len(ids), "the catalogue lists unique ids")
    junit = os.path.join(args.work, "ambrel.xml")
    code, out, err = checker.run(args.ambrel, junit=junit, environment=SLOW_ROWS)
    print(out)
    check(code == 0, "Ambrel: exit 0 (got %d) %s" % (code, err))
    found = results(junit)
    check(sorted(found) == sorted(ids), "Ambrel: every check reported")
    not_passed = {k: v for k, v in found.items() if v[0] != "pass"}
    check(not not_passed, "Ambrel: every check passes: %s" % not_passed)
    check(out.rstrip().endswith("%d passed, 0 failed, 0 skipped" % len(ids)), "Ambrel: the summary line")


def declared_faults(args):
    """The plug-ins of conform/broken as their build declares them:
    (variant, kind, the ids it must fail), kind sound, broken or hostile."""
    return [(v, k, [i for i in ids if not i.startswith("warn:")]) for v, k, ids in declared_outcomes(args)]


def declared_warnings(args):
    """variant -> the ids of warning severity it must be warned of."""
    return {v: [i[len("warn:"):] for i in ids if i.startswith("warn:")] for v, _, ids in declared_outcomes(args)}


def declared_outcomes(args):
    plugins = []
    with open(os.path.join(args.broken, "faults.txt")) as listing:
        for line in listing:
            fields = line.split()
            if fields:
                plugins.append((fields[0], fields[1], fields[2:]))
    return plugins


def test_coverage(checker, args):
    """Every check of the catalogue is failed by a plug-in of conform/broken
    built to fail it, and every id a plug-in declares is a check."""
    ids = checker.catalogue()
    plugins = declared_faults(args)
    check(len(plugins) > 1 and plugins[0][:2] == ("sound", "sound") and not plugins[0][2],
          "faults.txt: the sound plug-in first, failing nothing: %s" % (plugins[:1],))
    warnings = declared_warnings(args)
    proven = {}
    for variant, kind, fails in plugins:
        check(kind in ("sound", "broken", "hostile"), "%s: kind %r" % (variant, kind))
        check(kind == "sound" or fails or warnings[variant], "%s: declares the checks it fails" % variant)
        for check_id in fails + warnings[variant]:
            check(check_id in ids, "%s: %s is a check of --list" % (variant, check_id))
            proven.setdefault(check_id, []).append(variant)
    unproven = [check_id for check_id in ids if check_id not in proven]
    check(not unproven, "every check has a plug-in that fails it; none for: %s" % unproven)
    print("%d checks, each failed by one of %d plug-ins" % (len(ids), len(plugins) - 1))


def run_broken(checker, args, variant):
    junit = os.path.join(args.work, variant + ".xml")
    if os.path.exists(junit):
        os.remove(junit)
    code, out, err = checker.run(os.path.join(args.broken, variant + ".dll"), "--cycles", "1",
                                 junit=junit)
    return code, out, err, results(junit) if os.path.exists(junit) else {}


# A step whose needed state was not left has its checks not run, with the
# failure that blocked them, and the steps that do not need that state
# still run (from the same runs): the broken plug-in, a check, the reason
# it is not run with or "pass".
NOT_RUN = [
    ("signature_lower", "OPN-01", "not run: no camera listed (LST-01)"),
    ("signature_lower", "CLS-02", "not run: no camera listed (LST-01)"),
    ("line_count", "MOD-01", "not run: the camera cannot be described (DSC-01)"),
    ("no_longest_exposure", "TMP-01", "pass"),
    ("mode_line_count", "EXP-01", "not run: no readout mode could be read (MOD-01)"),
    ("mode_line_count", "TDI-01", "pass"),
    ("expose_line_count", "RDO-01", "not run: the exposure was not collected"),
    ("expose_line_count", "ABT-02", "pass"),
    ("timestamp", "RDO-02", "pass"),
    ("readout_progress_falls", "RDO-03", "not run: the readout did not complete (RDO-02)"),
]

# What a check says: the plug-in, the check, its outcome and a pattern its
# message holds (the checker's words: the key and why, how far off, which
# handles, which floating-point setting).
MESSAGES = [
    ("fpu_control", "XCH-07", "fail", r"\d+ of \d+ calls, first: NoSuchCommand CCD#=1: the x87 control word 0x1332 came back as 0x037F$"),
    ("fpu_mxcsr", "XCH-07", "fail", r": MXCSR 0x1900 came back as 0x1F80$"),
    ("fpu_pending", "XCH-07", "fail", r"ReturnDLLinfos: an unmasked x87 exception left pending \(status word 0x8081\)"),
    ("readout_restarts", "RDO-06", "fail", r'\["SUCCES", "TimeStamp=\d+\.\d+"\]; the second buffer got 48 of 48 rows$'),
    ("decimal_only", "KEY-01", "warn",
     r"^warning: expected CCD#=\$1 read as 1: .*; actual raised .*vartype integer conversion error : \$1"),
    ("array_key", "DSC-01", "fail",
     r"line 17 \"ArrayArea=  X1:0 Y1:0 X2:528 Y2:404\" where \"FLIGetArrayArea=\" was due \(line 17 is the sensor "
     r"array's area: a host finds it by this key"),
    ("handle_leak", "CYC-02", "fail", r"after 1 cycles, 1 more: 1 Event$"),
    ("timestamp", "RDO-01", "fail", r"\]: 8640\d\.\d{3} s before the exposure's start$|\]: 8639\d\.\d{3} s before"),
    ("abort_time_done", "ABT-02", "fail", r'\["SUCCES", "TimeDone = 3000"\]: \d+ ms past the most$'),
    ("never_completes", "EXP-03", "fail", r"after \d\.\d{3} s, \d\.\d{3} s past the latest end$"),
    ("row_past_window", "RDO-04", "fail", r"row 49"),
    # Beside it lies sound.cpp, which is no language module.
    ("sound", "LNG-01", "skip", r"^no language module beside the plug-in \(no sound\.<language abbreviation> file\)$"),
    ("sound", "RDO-06", "skip", r"^the readout was over at the first poll \(\"READOUT_COMPLETED\"\)"),
]


def test_broken(checker, args):
    """One run of each broken plug-in (a few at a time): exit 1, and each
    check it is built to fail fails, saying what was expected; the sound
    one passes every check."""
    plugins = [(v, k, f) for v, k, f in declared_faults(args) if k in ("sound", "broken")]
    warnings = declared_warnings(args)
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        runs = list(pool.map(lambda p: run_broken(checker, args, p[0]), plugins))
    for (variant, kind, expected), (code, out, err, found) in zip(plugins, runs):
        failed = sorted(k for k, (outcome, _) in found.items() if outcome == "fail")
        warned = sorted(k for k, (outcome, _) in found.items() if outcome == "warn")
        print("%-24s exit %d, failed %s, warned %s" % (variant, code, failed, warned))
        check(found, variant + ": a JUnit file was written")
        if kind == "sound":
            check(code == 0 and not failed and not warned,
                  variant + ": passes (exit %d, failed %s, warned %s)\n%s" % (code, failed, warned, out))
            continue
        # Warnings alone leave the exit status 0.
        check(code == (1 if expected else 0), variant + ": exit %d (got %d) %s" % (1 if expected else 0, code, err))
        for check_id in expected:
            check(check_id in failed, variant + ": " + check_id + " fails (failed: %s)" % failed)
            if check_id in found:
                check("expected" in found[check_id][1], variant + ": " + check_id + " says what was expected")
        for check_id in warnings[variant]:
            check(check_id in warned, variant + ": " + check_id + " warned of (warned: %s)" % warned)
        if warned:
            check(out.rstrip().endswith(", %d with a warning" % len(warned)),
                  variant + ": the summary counts the warnings")
    outcomes = {variant: found for (variant, _, _), (_, _, _, found) in zip(plugins, runs)}
    for variant, check_id, reason in NOT_RUN:
        outcome, message = outcomes.get(variant, {}).get(check_id, ("missing", ""))
        if reason == "pass":
            check(outcome == "pass", "%s: %s still runs and passes: %s %s" % (variant, check_id, outcome, message))
        else:
            check(outcome == "notrun" and message == reason,
                  "%s: %s not run for %r: %s %r" % (variant, check_id, reason, outcome, message))
    for variant, check_id, expected_outcome, pattern in MESSAGES:
        outcome, message = outcomes.get(variant, {}).get(check_id, ("missing", ""))
        check(outcome == expected_outcome and re.search(pattern, message or "") is not None,
              "%s: %s %s saying /%s/: %s %r" % (variant, check_id, expected_outcome, pattern, outcome, message))
    # The console says "NOT RUN" where the file says not run.
    code, out, _, _ = runs[[p[0] for p in plugins].index("signature_lower")]
    check(re.search(r"^  NOT RUN  OPN-01  .*\n        not run: no camera listed \(LST-01\)$", out, re.M) is not None,
          "signature_lower: the console reports OPN-01 not run, and why:\n" + out)


# Each hostile plug-in: the checks that fail and a text each failure holds,
# checks that must be reported as not run, checks that must still pass
# (the run went on past the fault), and the run's longest time in seconds
# with a call limit of 3 s.
HOSTILE = [
    ("hangs_in_tempe", {"TMP-01": "hang: GetCCD_tempe CCD#=1 had not returned after 3.0 s"},
     ["TMP-02", "TMP-03"], ["SHT-01", "EXP-03", "RDO-03", "CLS-02", "CYC-02", "XCH-02"], 60),
    ("hangs_in_status", {"ERR-01": "hang: CCDStatus had not returned after 3.0 s",
                         "EXP-02": "hang: CCDStatus CCD#=1", "CYC-01": "hang: CCDStatus CCD#=1"},
     ["ERR-02", "RDO-01", "CYC-02"], ["TMP-01", "CLS-01"], 120),
    ("exits_in_open", {"OPN-01": "exit: the worker process ended with exit code 0 during OPEN_Driver",
                       "CYC-01": "exit code 0 during OPEN_Driver"},
     ["DSC-01", "EXP-01", "CLS-02", "CYC-02"], ["LST-02", "LNG-02", "XCH-03"], 60),
    ("thread_crash", {"EXP-03": "exception 0xC0000005 at 0x", "EXP-05": "on a thread of the plug-in's own",
                      "CYC-01": "exception 0xC0000005"},
     ["EXP-04", "RDO-01"], ["TMP-02", "CLS-01"], 60),
    ("writes_nothing", {"XCH-02": "returned without writing line 1", "XCH-03": "LineCount"}, [], [], 60),
    ("raises_always", {"XCH-02": "none of the 14 calls wrote an answer"}, [], ["XCH-05"], 60),
    ("faults_always", {"XCH-05": "calls returned to be compared", "XCH-06": "exception 0xC0000005"}, [],
     ["XCH-04"], 60),
]


def test_hostile(checker, args):
    ids = checker.catalogue()
    declared = {v: f for v, k, f in declared_faults(args) if k == "hostile"}
    check(sorted(declared) == sorted([h[0] for h in HOSTILE] + ["exits_on_load"]),
          "the hostile plug-ins of the build are the ones tested: %s" % sorted(declared))
    for variant, failures, not_run, passes, limit in HOSTILE:
        junit = os.path.join(args.work, variant + ".xml")
        if os.path.exists(junit):
            os.remove(junit)
        start = time.monotonic()
        code, out, err = checker.run(os.path.join(args.broken, variant + ".dll"), "--call-limit", "3",
                                     "--cycles", "1", junit=junit)
        seconds = time.monotonic() - start
        print("%-16s exit %d after %.1f s" % (variant, code, seconds))
        check(code == 1, variant + ": exit 1 (got %d) %s" % (code, err))
        check(seconds < limit, variant + ": done within %d s (took %.1f s)" % (limit, seconds))
        check(not os.path.exists(junit + ".part"), variant + ": no partial JUnit file left")
        found = results(junit)
        check(sorted(found) == sorted(ids), variant + ": every check listed")
        for check_id in declared.get(variant, []):
            check(found.get(check_id, ("missing",))[0] == "fail",
                  "%s: %s, which it is built to fail, fails: %s" % (variant, check_id, found.get(check_id)))
        for check_id, text in failures.items():
            outcome, message = found.get(check_id, ("missing", ""))
            check(outcome == "fail" and text in message,
                  "%s: %s fails naming %r: %s %s" % (variant, check_id, text, outcome, message))
        for check_id in not_run:
            outcome, message = found.get(check_id, ("missing", ""))
            check(outcome == "notrun" and "not run: the worker was lost in" in message,
                  "%s: %s not run, and why: %s %s" % (variant, check_id, outcome, message))
        for check_id in passes:
            check(found.get(check_id, ("missing",))[0] == "pass",
                  "%s: %s still checked and passed: %s" % (variant, check_id, found.get(check_id)))
        check(out.rstrip().splitlines()[-1].startswith("%d passed" % [o for o, _ in found.values()].count("pass")),
              variant + ": the summary line ends the report")


def test_exits_on_load(checker, args):
    """A plug-in that ends the process as it is loaded leaves nothing to
    check: the run stops with a line that says so, every other check not run."""
    junit = os.path.join(args.work, "exits_on_load.xml")
    code, out, err = checker.run(os.path.join(args.broken, "exits_on_load.dll"), "--call-limit", "3",
                                 junit=junit)
    print("exits_on_load    exit %d" % code)
    check(code == 1, "exits_on_load: exit 1 (got %d) %s" % (code, err))
    check("nothing more can be checked" in out, "exits_on_load: the line that stops the run:\n" + out)
    found = results(junit)
    outcome, message = found.get("DLL-01", ("missing", ""))
    check(outcome == "fail" and "exit code 3 during loading the plug-in" in message,
          "exits_on_load: DLL-01 names the exit: %s %s" % (outcome, message))
    others = {k: v for k, v in found.items() if k != "DLL-01" and v[0] != "notrun"}
    check(not others and len(found) == len(checker.catalogue()),
          "exits_on_load: every other check not run: %s" % others)


def test_budget(checker, args):
    """--time-budget bounds a run that hangs again and again: no fresh worker
    after it, a busy one stopped one call limit after it."""
    junit = os.path.join(args.work, "budget_hang.xml")
    start = time.monotonic()
    code, out, err = checker.run(os.path.join(args.broken, "hangs_in_status.dll"), "--call-limit", "3",
                                 "--time-budget", "4", junit=junit)
    seconds = time.monotonic() - start
    print("hangs_in_status with --time-budget 4: exit %d after %.1f s" % (code, seconds))
    check(code == 1, "budget: exit 1 (got %d) %s" % (code, err))
    check(seconds < 4 + 3 + 8, "budget: done within the budget and a call limit (took %.1f s)" % seconds)
    found = results(junit)
    check(found.get("ERR-01", ("",))[0] == "fail", "budget: the first hang is a failure: %s" % (found.get("ERR-01"),))
    check(found.get("CYC-01", ("", ""))[0] in ("skip", "notrun") and "time budget" in found["CYC-01"][1],
          "budget: the cycles are left for the time budget: %s" % (found.get("CYC-01"),))


def test_cut_off(checker, args):
    """A run killed while its worker hangs leaves a JUnit file that parses,
    lists every check and keeps what was found; the worker does not outlive
    the run."""
    junit = os.path.join(args.work, "cut_off.xml")
    if os.path.exists(junit):
        os.remove(junit)
    process = subprocess.Popen(checker.command(os.path.join(args.broken, "hangs_in_tempe.dll"),
                                               ["--call-limit", "120"], junit),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 60
    found = {}
    while time.monotonic() < deadline:
        time.sleep(0.2)
        if os.path.exists(junit):
            found = results(junit)
            if found.get("TDI-01", ("",))[0] == "pass":
                break
    time.sleep(1)  # the worker is in the hang by now
    process.send_signal(signal.SIGKILL)
    try:
        process.communicate(timeout=20)
        outlived = False
    except subprocess.TimeoutExpired:
        outlived = True
        process.stdout.close()
        process.stderr.close()
    check(not outlived, "cut-off run: the worker ends with its supervisor (its output closed)")
    found = results(junit)
    check(sorted(found) == sorted(checker.catalogue()), "cut-off run: every check listed")
    check(found.get("DLL-01", ("",))[0] == "pass" and found.get("TDI-01", ("",))[0] == "pass",
          "cut-off run: the results so far are kept")
    outcome, message = found.get("TMP-01", ("missing", ""))
    check(outcome == "notrun" and "not reached yet" in message,
          "cut-off run: TMP-01 not reached yet: %s %s" % (outcome, message))


def test_cli(checker, args):
    code, _, err = checker.run(None)
    check(code == 2 and "missing" in err, "no plug-in: exit 2 (got %d) %s" % (code, err))
    code, _, err = checker.run(os.path.join(args.work, "no-such-plugin.dll"))
    check(code == 2 and "no such file" in err, "a missing file: exit 2 (got %d) %s" % (code, err))
    # A bad command line ends with 2, whatever is wrong in it, and says what.
    for options, message in [
            (["--ccd", "3"], "--ccd: Value 3 not in range 1 to 2"),
            (["--cycles", "-1"], "--cycles: Value -1 not in range 0 to 100"),
            (["--call-limit", "0"], "--call-limit: not above 0 s: 0"),
            (["--tolerance", "x"], "--tolerance: not a number of seconds: x"),
            (["--time-budget", "-1"], "--time-budget: below 0 s: -1"),
            (["--max-exposure", "nan"], "--max-exposure: not a number of seconds: nan"),
            (["--no-such-option"], "The following argument was not expected: --no-such-option")]:
        code, _, err = checker.run(args.ambrel, *options)
        check(code == 2 and err.splitlines()[:1] == [message],
              "%s: exit 2 and %r (got %d) %s" % (" ".join(options), message, code, err))
    code, _, err = checker.run(os.path.join(args.broken, "sound.dll"), "--cycles", "0",
                               junit=os.path.join(args.work, "no-such-folder", "report.xml"))
    check(code == 2 and "cannot write" in err, "a JUnit file that cannot be written: exit 2 (got %d) %s" % (code, err))
    code, out, _ = checker.run(None, "--help")
    check(code == 0 and "--junit" in out, "--help: exit 0 and the options (got %d)" % code)

    # What a real camera should not do unattended is skipped, and said so.
    junit = os.path.join(args.work, "spared.xml")
    code, out, err = checker.run(args.ambrel, "--no-cooling", "--max-exposure", "0.2", "--cycles", "0",
                                 junit=junit, environment=SLOW_ROWS)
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
    parser.add_argument("group", choices=["ambrel", "broken", "hostile", "cli", "coverage"])
    parser.add_argument("--checker", required=True)
    parser.add_argument("--ambrel", required=True)
    parser.add_argument("--broken", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--runner", required=True)
    args = parser.parse_args()
    checker = Checker(args)
    if args.group == "hostile":
        test_hostile(checker, args)
        test_exits_on_load(checker, args)
        test_budget(checker, args)
        test_cut_off(checker, args)
    else:
        {"ambrel": test_ambrel, "broken": test_broken, "cli": test_cli,
         "coverage": test_coverage}[args.group](checker, args)
    if FAILED:
        print("%d check(s) of the test failed" % len(FAILED))
        return 1
    print("conform_%s: all good" % args.group)
    return 0


if __name__ == "__main__":
    sys.exit(main())
