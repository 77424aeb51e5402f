"""The browser stores and the matcher worker in the desktop window, on the test export's stores
harness: the same checks as the Chromium suite (web/tests/browser/stores-checks.js)."""
import json
import os

from e2e_support import HERE, open_harness

CHECKS = open(os.path.join(HERE, "..", "..", "web", "tests", "browser", "stores-checks.js")).read()


def run_check(d, name):
    open_harness(d, "/harness/stores/",
                 "return document.querySelector('[data-testid=stores-harness][data-ready=true]') !== null",
                 "the stores harness")
    try:
        outcome = d.js_async(
            f"({CHECKS}).{name}().then(done, (e) => done(['threw: ' + (e && e.stack || e)]));")
        assert outcome == [], json.dumps(outcome)
    finally:
        d.stop()  # the next test gets the ordinary automation build again


def test_secure_store_in_the_window(d):
    run_check(d, "secure")


def test_results_store_in_the_window(d):
    run_check(d, "results")


def test_results_store_upgrade_in_the_window(d):
    run_check(d, "upgrade")


def test_matcher_worker_in_the_window(d):
    run_check(d, "worker")


WINDOW_TESTS = [test_secure_store_in_the_window, test_results_store_in_the_window,
                test_results_store_upgrade_in_the_window, test_matcher_worker_in_the_window]
