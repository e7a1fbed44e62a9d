"""Small X11 helpers the end-to-end tests need and xdotool lacks.

  x11.py name WINDOW        print the window's UTF-8 title (_NET_WM_NAME)
  x11.py class WINDOW       print the window's WM_CLASS: instance, a space, class
  x11.py close WINDOW       ask the window to close, as a window manager does
  x11.py watch-maps         print "ready", then the id of every top-level
                            window mapped on the display, until killed
  x11.py windows            print a line for each top-level window: id, map
                            state, _NET_WM_PID and title (for failure reports)
"""
import sys

from Xlib import X, display, error, protocol


def window_name(d, window_id):
    window = d.create_resource_object('window', window_id)
    utf8 = d.intern_atom('UTF8_STRING')
    prop = window.get_full_property(d.intern_atom('_NET_WM_NAME'), utf8)
    if prop is None:
        return window.get_wm_name() or ''
    value = prop.value
    # python-xlib hands 8-bit properties back as Latin-1 text.
    raw = value if isinstance(value, bytes) else value.encode('latin-1')
    return raw.decode('utf-8')


def close_window(d, window_id):
    window = d.create_resource_object('window', window_id)
    protocols = d.intern_atom('WM_PROTOCOLS')
    delete = d.intern_atom('WM_DELETE_WINDOW')
    event = protocol.event.ClientMessage(
        window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event, event_mask=X.NoEventMask)
    d.flush()


def watch_maps(d):
    d.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
    d.sync()
    print('ready', flush=True)
    while True:
        event = d.next_event()
        if event.type == X.MapNotify and not event.override:
            print(event.window.id, flush=True)


def list_windows(d):
    pid_atom = d.intern_atom('_NET_WM_PID')
    states = {X.IsUnmapped: 'unmapped', X.IsUnviewable: 'unviewable', X.IsViewable: 'viewable'}
    for window in d.screen().root.query_tree().children:
        try:
            pid = window.get_full_property(pid_atom, X.AnyPropertyType)
            print(hex(window.id), states[window.get_attributes().map_state],
                  'pid=%s' % (pid.value[0] if pid else '-'), repr(window_name(d, window.id)))
        except error.BadWindow:
            pass  # Gone while being listed.


def main():
    d = display.Display()
    command = sys.argv[1]
    if command == 'name':
        sys.stdout.write(window_name(d, int(sys.argv[2], 0)))
    elif command == 'class':
        window = d.create_resource_object('window', int(sys.argv[2], 0))
        sys.stdout.write(' '.join(window.get_wm_class() or ()))
    elif command == 'close':
        close_window(d, int(sys.argv[2], 0))
    elif command == 'watch-maps':
        watch_maps(d)
    elif command == 'windows':
        list_windows(d)
    else:
        sys.exit('unknown command: ' + command)


if __name__ == '__main__':
    main()
