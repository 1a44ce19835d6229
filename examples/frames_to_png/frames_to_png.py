#!/usr/bin/env python3
"""frames_to_png.py: the frames of a DC6 sprite as PNG pictures, through libcellcut.

    frames_to_png.py [--library PATH] SPRITE.dc6 PALETTE.dat FOLDER

writes FOLDER/out-000.png, out-001.png ...: every frame in the sprite's common box, as the
cellcut tool lays them out. The library is found by ctypes (libcellcut.so.1), or at PATH.
PNG by zlib, from the standard library. A picture is written under a hidden name and gets
its own only when it is whole; a file already of that name is left as it is, and the run
fails."""
import argparse
import ctypes
import ctypes.util
import os
import struct
import sys
import zlib


class Box(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int64) for name in ("width", "height", "min_x", "min_y", "max_x", "max_y")]


class Counts(ctypes.Structure):
    _fields_ = [("directions", ctypes.c_int32), ("frames_per_direction", ctypes.c_int32),
                ("frames", ctypes.c_int32)]


class Palette(ctypes.Structure):
    _fields_ = [("rgb", ctypes.c_uint8 * 768)]


def load(path):
    lib = ctypes.CDLL(path or ctypes.util.find_library("cellcut") or "libcellcut.so.1")
    lib.cellcut_strerror.restype = ctypes.c_char_p
    lib.cellcut_strerror.argtypes = [ctypes.c_int]
    lib.cellcut_open_file.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p)]
    lib.cellcut_close.argtypes = [ctypes.c_void_p]
    lib.cellcut_close.restype = None
    lib.cellcut_palette_from_file.argtypes = [ctypes.c_char_p, ctypes.POINTER(Palette)]
    lib.cellcut_box_of.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(Box)]
    lib.cellcut_get_counts.argtypes = [ctypes.c_void_p, ctypes.POINTER(Counts)]
    lib.cellcut_compose.argtypes = [ctypes.POINTER(Box), ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32,
                                    ctypes.c_int, ctypes.POINTER(Palette), ctypes.c_void_p, ctypes.c_size_t]
    return lib


def png(rgba, width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    line = width * 4
    raw = b"".join(b"\0" + rgba[y * line:(y + 1) * line] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def write_whole(folder, name, data):
    final = os.path.join(folder, name)
    part = os.path.join(folder, "." + name + ".part")
    try:
        out = open(part, "xb")
    except OSError as e:
        sys.exit("frames_to_png.py: cannot write %s: %s" % (part, e.strerror))
    try:
        with out:
            out.write(data)
        os.link(part, final)
    except OSError as e:
        sys.exit("frames_to_png.py: cannot write %s: %s" % (final, e.strerror))
    finally:
        os.unlink(part)


def main():
    parser = argparse.ArgumentParser(description="The frames of a DC6 sprite as PNG pictures.")
    parser.add_argument("--library")
    parser.add_argument("sprite")
    parser.add_argument("palette")
    parser.add_argument("folder")
    args = parser.parse_args()
    lib = load(args.library)

    def check(status, what):
        if status != 0:
            sys.exit("frames_to_png.py: %s: %s" % (what, lib.cellcut_strerror(status).decode()))

    sprite = ctypes.c_void_p()
    check(lib.cellcut_open_file(os.fsencode(args.sprite), ctypes.byref(sprite)), args.sprite)
    try:
        palette, box, counts = Palette(), Box(), Counts()
        check(lib.cellcut_palette_from_file(os.fsencode(args.palette), ctypes.byref(palette)), args.palette)
        check(lib.cellcut_box_of(sprite, None, ctypes.byref(box)), args.sprite)
        check(lib.cellcut_get_counts(sprite, ctypes.byref(counts)), args.sprite)
        size = box.width * box.height * 4
        image = ctypes.create_string_buffer(size)
        for i in range(counts.frames):
            check(lib.cellcut_compose(ctypes.byref(box), sprite, None, i, 0, ctypes.byref(palette), image, size),
                  "frame %d" % i)
            write_whole(args.folder, "out-%03d.png" % i, png(image.raw, box.width, box.height))
    finally:
        lib.cellcut_close(sprite)


if __name__ == "__main__":
    main()
