"""The local service that the test export points at answers the window's pages."""
import os

from e2e_support import APP


def test_test_export_reaches_the_local_service(d):
    d.stop()
    d.start(harness=True)
    d.go(f"{APP}/harness/")
    url, key = os.environ["MORV_E2E_SERVICE_URL"], os.environ["MORV_E2E_ANON_KEY"]
    got = d.js_async(
        "fetch(arguments[0] + '/auth/v1/health', {headers: {apikey: arguments[1]}})"
        ".then(r => done(r.status), e => done(String(e)));", url, key)
    assert got == 200, got
    d.stop()


WINDOW_TESTS = [test_test_export_reaches_the_local_service]
