"""Profile cards and the dashboard's case log in the window, against the local service of the
test export: a profile renamed and deleted by keyboard, the deletion asked by the shell's own
question and answered on its dialog; the case log's rows as table rows whose first cell holds the
record's link, reached by Tab, and opened by a click anywhere on the row."""
import ctypes
import time

from e2e_support import APP, WebDriverError
from window_workspace import on_path, signed_in_with_profile, wait_for

# WebDriver's names of the keys the tests press.
KEYS = {"Enter": "\ue007", "Escape": "\ue00c", "Tab": "\ue004", "ArrowDown": "\ue015"}


def press(d, *keys):
    """Presses each key (a name of KEYS or one character) in the page, as the keyboard does."""
    actions = []
    for key in keys:
        value = KEYS.get(key, key)
        actions += [{"type": "keyDown", "value": value}, {"type": "keyUp", "value": value}]
    d.request("POST", d.path("/actions"), {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
    d.request("DELETE", d.path("/actions"))


class Display:
    """The display itself through XTEST: its keys reach the focused top-level window, such as the
    shell's own dialog, which the page's keyboard does not reach."""

    def __init__(self):
        self.x11 = x11 = ctypes.CDLL("libX11.so.6")
        self.xtest = ctypes.CDLL("libXtst.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XStringToKeysym.restype = ctypes.c_ulong
        x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int)]
        x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtest.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = x11.XOpenDisplay(None)
        assert self.display, "no display"

    def close(self):
        self.x11.XCloseDisplay(self.display)

    def focused_window(self):
        window, revert = ctypes.c_ulong(), ctypes.c_int()
        self.x11.XGetInputFocus(self.display, ctypes.byref(window), ctypes.byref(revert))
        return window.value

    def wait_for_focus_to_leave(self, window, timeout=10.0):
        deadline = time.monotonic() + timeout
        while self.focused_window() == window:
            assert time.monotonic() < deadline, "no other window took the focus"
            time.sleep(0.1)
        time.sleep(0.3)  # the dialog's own focus settles on its first button

    def press(self, *keysyms):
        for keysym in keysyms:
            code = self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(keysym.encode()))
            self.xtest.XTestFakeKeyEvent(self.display, code, 1, 0)
            self.xtest.XTestFakeKeyEvent(self.display, code, 0, 0)
            self.x11.XFlush(self.display)
            time.sleep(0.2)


def answer_shell_question(d, display, *keysyms):
    """Clicks the focused element, which asks the shell; once the shell's dialog holds the focus,
    answers it with `keysyms`, and gives the question's text. While the dialog is open the page
    waits for the answer and the driver runs no script."""
    window = display.focused_window()
    d.js("setTimeout(() => document.activeElement.click(), 0)")
    display.wait_for_focus_to_leave(window)
    try:
        d.js("return 1")
        raise AssertionError("the page runs on: no question is open")
    except WebDriverError as error:
        assert str(error).startswith("unexpected alert open"), error
    question = d.request("GET", d.path("/alert/text"))
    display.press(*keysyms)
    return question


FOCUSED = """const e = document.activeElement;
return e && (e.getAttribute('data-testid') || e.getAttribute('aria-label') || e.textContent.trim());"""

HEADER_PROFILE = "const h = document.querySelector('[data-testid=header-profile]'); return h ? h.textContent : null;"


def test_profile_renamed_and_deleted_by_keyboard_with_the_shells_question(d):
    signed_in_with_profile(d, "/app/profiles/")
    wait_for(d, "return document.querySelector('[data-testid=profile-card]') !== null")
    assert "Window desk" in wait_for(d, HEADER_PROFILE)
    # Rename: the menu by keyboard, the name replaced as typed, Enter writes it.
    d.js("document.querySelector('[aria-label=\"Profile menu\"]').focus()")
    press(d, "Enter")
    assert wait_for(d, FOCUSED) == "Rename"
    press(d, "Enter")
    wait_for(d, "return document.activeElement.placeholder === \"e.g., John's IB Workflow\"")
    press(d, *"Window night", "Enter")
    wait_for(d, "const h = document.querySelector('[data-testid=header-profile]');"
                "return h && h.textContent.includes('Window night')")
    assert wait_for(d, FOCUSED) == "profile-select"

    # Delete: the shell asks; Escape answers "no", and the focus is back on the menu button.
    press(d, "Tab", "Enter", "ArrowDown")
    assert wait_for(d, FOCUSED) == "Delete"
    question = 'Delete the profile "Window night"? This cannot be undone.'
    display = Display()
    try:
        assert answer_shell_question(d, display, "Escape") == question
        assert wait_for(d, FOCUSED) == "Profile menu"
        assert d.js("return document.querySelectorAll('[data-testid=profile-card]').length") == 1
        # Then "OK", right of "Cancel": the card, the header and the active id go, and the first
        # template takes the focus.
        press(d, "Enter", "ArrowDown")
        assert answer_shell_question(d, display, "Right", "Return") == question
    finally:
        display.close()
    wait_for(d, "return document.body.textContent.includes('Quick Start Templates')")
    assert d.js(HEADER_PROFILE) is None
    assert d.js("return localStorage.getItem('morv_active_profile')") is None
    assert "IB Analyst" in wait_for(d, FOCUSED)
    # A new document asks the service: the profile is gone there too.
    d.go(f"{APP}/app/profiles/")
    wait_for(d, "return document.body.textContent.includes('Quick Start Templates')")
    d.stop()


CASE_LOG = """const table = document.querySelector('[data-testid=dashboard-case-log] table');
if (!table) return null;
return [...table.rows].map((row) => [...row.cells].map((cell) => {
  const link = cell.querySelector('a');
  return [cell.tagName, link ? link.textContent : null];
}));"""

DATE_CELL = """const cell = document.querySelector('[data-testid=dashboard-case-log] tbody').rows[arguments[0]].cells[1];
const r = cell.getBoundingClientRect();
return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];"""


def click_at(d, x, y):
    d.request("POST", d.path("/actions"), {"actions": [{
        "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pointerMove", "x": x, "y": y, "origin": "viewport", "duration": 0},
            {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})
    d.request("DELETE", d.path("/actions"))


def test_dashboard_case_log_rows_are_table_rows_whose_first_cell_holds_the_link(d):
    profile_id, user_id = signed_in_with_profile(d, "/app/profiles/")
    d.js("""localStorage.setItem('morv_active_profile', arguments[0]);
        localStorage.setItem('morv_recent_audits', JSON.stringify([
          {id: 'w-1', name: 'Window first', status: 'complete', userId: arguments[1], matchedCount: 2},
          {id: 'w-2', name: 'Window second', status: 'running', userId: arguments[1]}]));""", profile_id, user_id)
    d.go(f"{APP}/app/dashboard/")
    rows = wait_for(d, CASE_LOG)
    assert rows == [[["TH", None]] * 4,
                    [["TD", "Window first"], ["TD", None], ["TD", None], ["TD", None]],
                    [["TD", "Window second"], ["TD", None], ["TD", None], ["TD", None]]], rows
    # Tab goes from the scan button to each record's link in turn, and Enter opens it.
    d.js("[...document.querySelectorAll('a')].find((a) => a.textContent.trim() === 'Initialize Scan').focus()")
    press(d, "Tab")
    assert d.js(FOCUSED) == "Window first"
    press(d, "Tab")
    assert d.js(FOCUSED) == "Window second"
    press(d, "Enter")
    on_path(d, "/app/dashboard/audits/w-2")
    # The pointer still takes the whole row: a click on a record's date opens that record.
    d.go(f"{APP}/app/dashboard/")
    wait_for(d, CASE_LOG)
    click_at(d, *d.js(DATE_CELL, 0))
    on_path(d, "/app/dashboard/audits/w-1")
    d.stop()


WINDOW_TESTS = [
    test_profile_renamed_and_deleted_by_keyboard_with_the_shells_question,
    test_dashboard_case_log_rows_are_table_rows_whose_first_cell_holds_the_link,
]
