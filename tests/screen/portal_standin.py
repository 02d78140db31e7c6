#!/usr/bin/python3
"""A stand-in for the desktop portal's ScreenCast interface, for tests.

Run under a private session bus:
    dbus-run-session -- /usr/bin/python3 portal_standin.py CONFIG LOG READY

It owns org.freedesktop.portal.Desktop, writes the bus address to READY
and its pid once it does, and answers as CONFIG (JSON, read again on every call) says:
    version, types, cursors        the ScreenCast properties
    get_delay_ms                   property reads are answered this late
    select_code, start_code        response codes (0 = success)
    start_hangs                    Start never responds
    response_first                 the Response signal goes out before the reply
    streams                        [[node, {"source_type": 1, "size": [w, h], ...}]]
    restore_token                  returned by Start when set
    close_after_ms                 Session.Closed this long after Start
    fd_path                        a unix socket to connect for OpenPipeWireRemote
                                   (else /dev/null is handed out)
Every call is appended to LOG as one JSON line: {"call": ..., "options": ...}.
"""
import json
import os
import socket
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.portal.Desktop"
OBJ = "/org/freedesktop/portal/desktop"
SC = "org.freedesktop.portal.ScreenCast"

config_path, log_path, ready_path = sys.argv[1:4]


def config():
    try:
        with open(config_path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def plain(v):
    if isinstance(v, (dbus.Dictionary, dict)):
        return {str(k): plain(x) for k, x in v.items()}
    if isinstance(v, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(x) for x in v]
    if isinstance(v, dbus.Boolean):
        return bool(v)
    if isinstance(v, (dbus.String, dbus.ObjectPath)):
        return str(v)
    if isinstance(v, (int, float)):
        return int(v) if not isinstance(v, float) else v
    return str(v)


def log(call, **kw):
    with open(log_path, "a") as f:
        f.write(json.dumps(dict(call=call, **{k: plain(v) for k, v in kw.items()})) + "\n")


def sender_part(sender):
    return str(sender)[1:].replace(".", "_")


class Request(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.path = path

    @dbus.service.method("org.freedesktop.portal.Request", in_signature="", out_signature="")
    def Close(self):
        log("Request.Close", path=self.path)

    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, code, results):
        pass


class Session(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.path = path

    @dbus.service.method("org.freedesktop.portal.Session", in_signature="", out_signature="")
    def Close(self):
        log("Session.Close", path=self.path)

    @dbus.service.signal("org.freedesktop.portal.Session", signature="")
    def Closed(self):
        pass


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, OBJ)
        self.bus = bus
        self.objects = {}

    def request(self, sender, options, code, results, hang=False):
        token = str(options.get("handle_token", "t"))
        path = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender_part(sender), token)
        req = Request(self.bus, path)
        self.objects[path] = req
        if hang:
            return path
        results = dbus.Dictionary(results, signature="sv")
        if config().get("response_first"):
            req.Response(dbus.UInt32(code), results)
        else:
            GLib.timeout_add(5, lambda: (req.Response(dbus.UInt32(code), results), False)[1])
        return path

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v",
                         async_callbacks=("reply", "fail"))
    def Get(self, iface, prop, reply, fail):
        delay = config().get("get_delay_ms", 0)
        if delay:
            GLib.timeout_add(delay, lambda: (self.answer_get(iface, prop, reply, fail), False)[1])
        else:
            self.answer_get(iface, prop, reply, fail)

    def answer_get(self, iface, prop, reply, fail):
        try:
            reply(self.property(iface, prop))
        except dbus.exceptions.DBusException as e:
            fail(e)

    def property(self, iface, prop):
        c = config()
        if iface != SC:
            raise dbus.exceptions.DBusException("no such interface",
                                                name="org.freedesktop.DBus.Error.UnknownInterface")
        value = {"version": c.get("version", 4), "AvailableSourceTypes": c.get("types", 3),
                 "AvailableCursorModes": c.get("cursors", 7)}.get(prop)
        if value is None:
            raise dbus.exceptions.DBusException("no such property",
                                                name="org.freedesktop.DBus.Error.UnknownProperty")
        if isinstance(value, str):
            return dbus.String(value, variant_level=1)
        return dbus.UInt32(value, variant_level=1)

    @dbus.service.method(SC, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        log("CreateSession", options=options)
        token = str(options.get("session_handle_token", "s"))
        spath = "/org/freedesktop/portal/desktop/session/%s/%s" % (sender_part(sender), token)
        self.objects[spath] = Session(self.bus, spath)
        self.session_path = spath
        return self.request(sender, options, 0, {"session_handle": dbus.String(spath)})

    @dbus.service.method(SC, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def SelectSources(self, session, options, sender=None):
        log("SelectSources", session=session, options=options)
        return self.request(sender, options, config().get("select_code", 0), {})

    @dbus.service.method(SC, in_signature="osa{sv}", out_signature="o", sender_keyword="sender")
    def Start(self, session, parent, options, sender=None):
        c = config()
        log("Start", session=session, parent=parent, options=options)
        results = {}
        if "streams" in c:
            streams = []
            for node, props in c["streams"]:
                p = {}
                for k, v in props.items():
                    if k in ("size", "position"):
                        p[k] = dbus.Struct((dbus.Int32(v[0]), dbus.Int32(v[1])), signature="ii")
                    elif k == "pipewire-serial":
                        p[k] = dbus.UInt64(v)
                    else:
                        p[k] = dbus.UInt32(v)
                streams.append(dbus.Struct((dbus.UInt32(node), dbus.Dictionary(p, signature="sv")),
                                           signature="ua{sv}"))
            results["streams"] = dbus.Array(streams, signature="(ua{sv})")
        if c.get("restore_token"):
            results["restore_token"] = dbus.String(c["restore_token"])
        if c.get("close_after_ms"):
            sess = self.objects.get(str(session))
            GLib.timeout_add(c["close_after_ms"], lambda: (sess.Closed(), False)[1])
        return self.request(sender, options, c.get("start_code", 0), results,
                            hang=c.get("start_hangs", False))

    @dbus.service.method(SC, in_signature="oa{sv}", out_signature="h")
    def OpenPipeWireRemote(self, session, options):
        log("OpenPipeWireRemote", session=session)
        path = config().get("fd_path")
        if path:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(path)
            return dbus.types.UnixFd(s)
        fd = os.open("/dev/null", os.O_RDONLY)
        out = dbus.types.UnixFd(fd)
        os.close(fd)
        return out


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(BUS_NAME, bus)
    portal = Portal(bus)
    tmp = ready_path + ".tmp"
    with open(tmp, "w") as f:
        f.write(os.environ["DBUS_SESSION_BUS_ADDRESS"] + "\n" + str(os.getpid()) + "\n")
    os.rename(tmp, ready_path)
    GLib.MainLoop().run()
    del name, portal


if __name__ == "__main__":
    main()
