#!/usr/bin/env python3
"""Compares the recorded fields of lhx's --json listing of one archive with
the expected metadata of tests/data/meta/expected-meta.jsonl, which names
them as the format's description does (nested, "attributes.msdos", ...).

Usage: meta_fields.py EXPECTED.jsonl ARCHIVE-NAME LISTING.jsonl
Prints one line per difference; nothing when every field agrees.
"""
import json
import sys


def expected_form(o):
    """A member object of the listing in the form of the expected file."""
    def times(prefix, keys):
        if all(o[prefix + k] is None for k in keys):
            return None
        return {k: o[prefix + k] for k in keys}

    os2 = None
    if o["os2_attributes"] is not None:
        os2 = {"attributes": o["os2_attributes"], "created": o["os2_created"], "accessed": o["os2_accessed"]}
    mac = None
    if o["mac_type"] is not None:
        mac = {"type": o["mac_type"], "creator": o["mac_creator"], "finder_flags": o["mac_finder_flags"],
               "created": o["mac_created"], "modified": o["mac_modified"]}
    return {
        "path": o["path"],
        "kind": o["kind"],
        "header_level": o["header_level"],
        "os": o["os"],
        "attributes": {
            "msdos": o["dos_attributes"], "amiga": o["amiga_protection"], "amiga_flags": o["amiga_flags"],
            "unix_mode": o["unix_mode"], "unix_uid": o["unix_uid"], "unix_gid": o["unix_gid"],
            "unix_user": o["unix_user"], "unix_group": o["unix_group"],
            "os9": o["os9_attributes"], "os9_flags": o["os9_flags"],
        },
        "comment": o["comment_text"],
        "comment_raw": o["comment"],
        "windows_times": times("windows_", ("created", "modified", "accessed")),
        "os2": os2,
        "mac": mac,
    }


def main(expected_path, archive, listing_path):
    with open(expected_path, encoding="utf-8") as f:
        expected = [json.loads(line) for line in f if line.strip()]
    expected = [e for e in expected if e["archive"] == archive]
    with open(listing_path, encoding="utf-8") as f:
        members = [json.loads(line) for line in f if line.strip()]
    members = [m for m in members if "path" in m]
    if len(members) != len(expected):
        print(f"{len(members)} members listed, {len(expected)} expected")
    for want, got in zip(expected, members):
        have = expected_form(got)
        have["path"] = have["path"].replace("/", "\\")
        for key, value in have.items():
            if want[key] != value:
                print(f"{archive}[{want['index']}] {key}: {value!r}, expected {want[key]!r}")


if __name__ == "__main__":
    main(*sys.argv[1:])
