#!/usr/bin/env python3
"""Prints the target of a Windows shell link (.lnk) as Windows resolves it,
or fails when the file is not a shell link.

Reads the format as Windows writes it ([MS-SHLLINK]): the 76-byte header
with the shell link class id, the optional item id list, and the link info
block that holds the target's local path. The path is printed as stored
(for example Z:\\work\\tavimo.exe under Wine)."""
import struct
import sys
import uuid

SHELL_LINK_CLSID = uuid.UUID("00021401-0000-0000-c000-000000000046")
HAS_ID_LIST = 0x1
HAS_LINK_INFO = 0x2
VOLUME_ID_AND_LOCAL_BASE_PATH = 0x1


def fail(message):
    print(f"{sys.argv[1]}: {message}", file=sys.stderr)
    sys.exit(1)


def c_string(data, offset, wide):
    if wide:
        end = offset
        while data[end:end + 2] != b"\0\0":
            end += 2
        return data[offset:end].decode("utf-16-le")
    return data[offset:data.index(b"\0", offset)].decode("cp1252", errors="replace")


def main():
    data = open(sys.argv[1], "rb").read()
    if len(data) < 76:
        fail(f"{len(data)} bytes, too short for a shell link")
    header_size, clsid, flags = struct.unpack_from("<I16sI", data, 0)
    if header_size != 0x4C or uuid.UUID(bytes_le=clsid) != SHELL_LINK_CLSID:
        fail("no shell link header")
    offset = 76
    if flags & HAS_ID_LIST:
        (id_list_size,) = struct.unpack_from("<H", data, offset)
        offset += 2 + id_list_size
    if not flags & HAS_LINK_INFO:
        fail("no link info: the link does not name a local file")
    info = data[offset:]
    size, info_header, info_flags, _volume, local_path = struct.unpack_from("<IIIII", info, 0)
    if not info_flags & VOLUME_ID_AND_LOCAL_BASE_PATH:
        fail("the link info names no local path")
    if info_header >= 0x24:
        (local_path_unicode,) = struct.unpack_from("<I", info, 28)
        print(c_string(info, local_path_unicode, True))
    else:
        print(c_string(info, local_path, False))


if __name__ == "__main__":
    main()
