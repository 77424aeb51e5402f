# A stand-in for the window of `make run` under its virtual display (tests/suites/run-path.sh):
# draws COLOURS rows of colour, and with "loads" says that its page loaded, where the window does.
#   python3 stand-in-window.py COLOURS loads|never
import ctypes, os, sys, time
colours, loads = int(sys.argv[1]), sys.argv[2] == 'loads'
x11 = ctypes.CDLL('libX11.so.6')
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + \
    [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
x11.XCreateSimpleWindow.restype = ctypes.c_ulong
x11.XDefaultGC.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XDefaultGC.restype = ctypes.c_void_p
x11.XSetForeground.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_ulong]
x11.XFillRectangle.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p] + \
    [ctypes.c_int] * 2 + [ctypes.c_uint] * 2
for name in ('XMapRaised', 'XClearWindow'):
    getattr(x11, name).argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]


class Attributes(ctypes.Structure):  # XSetWindowAttributes
    _fields_ = [('background_pixmap', ctypes.c_ulong), ('background_pixel', ctypes.c_ulong),
                ('border_pixmap', ctypes.c_ulong), ('border_pixel', ctypes.c_ulong),
                ('bit_gravity', ctypes.c_int), ('win_gravity', ctypes.c_int),
                ('backing_store', ctypes.c_int), ('backing_planes', ctypes.c_ulong),
                ('backing_pixel', ctypes.c_ulong), ('save_under', ctypes.c_int),
                ('event_mask', ctypes.c_long), ('do_not_propagate_mask', ctypes.c_long),
                ('override_redirect', ctypes.c_int), ('colormap', ctypes.c_ulong),
                ('cursor', ctypes.c_ulong)]


x11.XChangeWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                        ctypes.POINTER(Attributes)]
display = x11.XOpenDisplay(None)
window = x11.XCreateSimpleWindow(display, x11.XDefaultRootWindow(display), 100, 100, 800, 500, 0, 0,
                                 0x204080)
# Undecorated, as the real window is: the window manager draws no frame around it.
x11.XChangeWindowAttributes(display, window, 1 << 9, ctypes.byref(Attributes(override_redirect=1)))
x11.XMapRaised(display, window)
x11.XSync(display, 0)
gc = x11.XDefaultGC(display, 0)
while True:
    x11.XClearWindow(display, window)
    for row in range(1, colours):
        x11.XSetForeground(display, gc, row * 0x10101 % 0xffffff)
        x11.XFillRectangle(display, window, gc, 0, row, 800, 1)
    x11.XSync(display, 0)
    if loads:
        with open(os.environ['MORV_DESKTOP_READY_FILE'], 'a') as ready:
            ready.write('loaded morv://localhost/\n')
        loads = False
    time.sleep(0.5)
