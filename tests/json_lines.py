#!/usr/bin/env python3
"""Reads lhx's --json output (JSON Lines) with Python's json module.

Every line must be valid UTF-8 holding one JSON object of a known shape: a
member, a search past damaged bytes, the totals, an error or a name that is no
file. Prints one tab-separated line per object for the tests to compare:
  member   <path> <kind> <size> <status> <raw_name> <link_target or -> <message or -> <code or ->
  skipped  <offset> <bytes> <message> <code>
  totals   <members> <size> <compressed_size> <failed>
  error    <message> <code>
  not_found <name>
Any other shape, or a line that is no JSON, prints "invalid: ..." and exits 1.
"""
import json
import sys

RECORDED_NUMBER_KEYS = ["amiga_protection", "os9_attributes", "os2_attributes", "mac_finder_flags"]
RECORDED_TEXT_KEYS = ["amiga_flags", "unix_user", "unix_group", "os9_flags", "comment", "comment_text",
                      "windows_created", "windows_modified", "windows_accessed", "os2_created", "os2_accessed",
                      "mac_type", "mac_creator", "mac_created", "mac_modified"]
MEMBER_KEYS = ["path", "raw_name", "kind", "link_target", "method", "size", "compressed_size", "crc16",
               "mtime", "mtime_iso", "header_level", "os", "dos_attributes", "unix_mode", "unix_uid", "unix_gid",
               "amiga_protection", "amiga_flags", "unix_user", "unix_group", "os9_attributes", "os9_flags",
               "comment", "comment_text", "windows_created", "windows_modified", "windows_accessed",
               "os2_attributes", "os2_created", "os2_accessed", "mac_type", "mac_creator", "mac_finder_flags",
               "mac_created", "mac_modified", "status", "code", "message"]
ATTRIBUTE_KEYS = ["dos_attributes", "unix_mode", "unix_uid", "unix_gid"] + RECORDED_NUMBER_KEYS
# The names of lhx_error_name() that a failure of the program can carry.
CODES = ("open", "no_archive", "io", "format", "unsupported", "check", "usage", "memory")


def fail(why):
    print("invalid: " + why)
    sys.exit(1)


def nullable(value, kind):
    return value is None or isinstance(value, kind)


def member(o):
    if list(o) != MEMBER_KEYS:
        fail("member keys %r" % list(o))
    if not (nullable(o["path"], str) and isinstance(o["raw_name"], str) and o["kind"] in ("file", "directory", "link")
            and nullable(o["link_target"], str) and isinstance(o["method"], str) and isinstance(o["size"], int)
            and nullable(o["compressed_size"], int) and nullable(o["crc16"], str) and nullable(o["mtime"], int)
            and nullable(o["mtime_iso"], str) and o["header_level"] in (0, 1, 2, 3) and nullable(o["os"], str)
            and o["status"] in ("ok", "error") and nullable(o["message"], str)):
        fail("member types %r" % o)
    bytes.fromhex(o["raw_name"])
    if o["crc16"] is not None and (len(o["crc16"]) != 4 or int(o["crc16"], 16) < 0):
        fail("crc16 %r" % o["crc16"])
    if (o["link_target"] is not None) != (o["kind"] == "link" and o["path"] is not None):
        fail("link_target %r" % o)
    if (o["message"] is None) != (o["status"] == "ok"):
        fail("status and message %r" % o)
    if (o["code"] is None) != (o["status"] == "ok") or o["code"] not in CODES + (None,):
        fail("status and code %r" % o)
    if (o["mtime"] is None) != (o["mtime_iso"] is None) or (o["mtime_iso"] or "Z").endswith("Z") is False:
        fail("mtime %r" % o)
    if not all(nullable(o[k], int) for k in ATTRIBUTE_KEYS) or not all(nullable(o[k], str) for k in RECORDED_TEXT_KEYS):
        fail("attributes %r" % o)
    for number, flags in (("amiga_protection", "amiga_flags"), ("os9_attributes", "os9_flags")):
        if (o[number] is None) != (o[flags] is None) or len(o[flags] or "-" * 8) != 8:
            fail("%s %r" % (flags, o))
    if o["comment"] is not None:
        bytes.fromhex(o["comment"])
    elif o["comment_text"] is not None:
        fail("comment_text without comment %r" % o)
    if "\\" in (o["path"] or "") + (o["link_target"] or ""):
        fail("a path with '\\' %r" % o)
    return "\t".join(["member", str(o["path"]), o["kind"], str(o["size"]), o["status"], o["raw_name"],
                      o["link_target"] or "-", o["message"] or "-", o["code"] or "-"])


def describe(o):
    if not isinstance(o, dict):
        fail("not an object: %r" % o)
    if "path" in o:
        return member(o)
    if list(o) == ["skipped"] and list(o["skipped"]) == ["offset", "bytes", "code", "message"]:
        s = o["skipped"]
        if s["code"] not in CODES:
            fail("skipped code %r" % s)
        return "\t".join(["skipped", str(s["offset"]), str(s["bytes"]), s["message"], s["code"]])
    if list(o) == ["totals"] and list(o["totals"]) == ["archive", "members", "size", "compressed_size", "failed"]:
        t = o["totals"]
        return "\t".join(["totals", str(t["members"]), str(t["size"]), str(t["compressed_size"]), str(t["failed"])])
    if list(o) == ["error", "code"] and isinstance(o["error"], str) and o["code"] in CODES:
        return "error\t" + o["error"] + "\t" + o["code"]
    if list(o) == ["not_found"] and isinstance(o["not_found"], str):
        return "not_found\t" + o["not_found"]
    fail("unknown object %r" % o)


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    if data and not data.endswith(b"\n"):
        fail("no line feed at the end")
    out = []
    for raw in data.splitlines():
        try:
            text = raw.decode("utf-8")
            out.append(describe(json.loads(text)))
        except (UnicodeDecodeError, ValueError) as e:
            fail("%s in %r" % (e, raw))
    sys.stdout.buffer.write(("\n".join(out) + "\n" if out else "").encode("utf-8"))


main()
