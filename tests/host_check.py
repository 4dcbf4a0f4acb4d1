"""What the host-side checks share: they run one case of a suite under Wine with an environment
variable naming a fresh folder, then read what the case left there with readers that share no
code with the installer (Python's zipfile, Info-ZIP's unzip)."""
import os
import subprocess
import sys
import tempfile
from contextlib import contextmanager


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def expect(condition, message):
    if not condition:
        fail(message)


def unzip(*args):
    """Runs unzip with ARGS; its exit code and everything it printed."""
    run = subprocess.run(["unzip", *args], capture_output=True, env=dict(os.environ, LC_ALL="C.UTF-8"))
    return run.returncode, run.stdout.decode("utf-8", "replace") + run.stderr.decode("utf-8", "replace")


def suite_arguments(usage):
    """WINE and the suite executable from the command line; prints Usage and exits 2 otherwise."""
    if len(sys.argv) != 3:
        print(usage)
        sys.exit(2)
    return sys.argv[1], sys.argv[2]


@contextmanager
def case_output(wine, tests, case, variable, prefix):
    """Runs CASE of the suite TESTS with VARIABLE naming a fresh folder (as a Wine path) and
    yields that folder's host path; fails unless the case passed. The folder goes at the end."""
    with tempfile.TemporaryDirectory(prefix=prefix) as folder:
        env = dict(os.environ, **{variable: "Z:" + folder.replace("/", "\\")})
        run = subprocess.run([wine, tests, "--gtest_filter=" + case, "--gtest_color=no"],
                             env=env, capture_output=True, text=True, errors="replace")
        if run.returncode != 0 or "[  PASSED  ] 1 test." not in run.stdout:
            print(run.stdout + run.stderr)
            fail(f"{case} did not pass")
        yield folder
