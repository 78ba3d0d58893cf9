"""The tally of one test script's checks: a check that fails is printed at
once and kept for the summary line, which also gives the exit status."""


class CheckTally:
    def __init__(self):
        self.passed = 0
        self.failures = []

    def check(self, condition, what):
        if condition:
            self.passed += 1
        else:
            self.fail(what)

    def fail(self, what):
        what = what if len(what) < 400 else what[:400] + " ..."
        self.failures.append(what)
        print("FAIL: " + what, flush=True)

    def summary(self, label):
        """Prints the counts and answers the exit status: 1 when any check failed."""
        print("%s: %d checks passed, %d failed" % (label, self.passed, len(self.failures)), flush=True)
        return 1 if self.failures else 0


TALLY = CheckTally()
check = TALLY.check
