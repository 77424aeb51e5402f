"""The harness build: the test export's harness routes load in the window."""
import os

from e2e_support import APP, EXPORT


def test_harness_build_serves_the_test_export(d):
    d.stop()
    d.start(harness=True)
    d.go(f"{APP}/harness/")
    assert d.js("return document.querySelector('[data-testid=harness-index]') !== null")
    d.stop()  # the next test gets the ordinary automation build again
    assert not os.path.exists(os.path.join(EXPORT, "harness")), "the shipped export has harness routes"


WINDOW_TESTS = [test_harness_build_serves_the_test_export]
