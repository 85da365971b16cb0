"""A PNG file checked before it becomes an icon: its chunks and their checksums, its header, and
what its image data unpacks to, which is bounded by the size the header gives, so that a small
file that would unpack to gigabytes is refused after reading no more than the header allows."""

import struct
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"
# Bit depths each colour type allows, and its samples per pixel.
COLOUR_TYPES = {0: ((1, 2, 4, 8, 16), 1), 2: ((8, 16), 3), 3: ((1, 2, 4, 8), 1),
                4: ((8, 16), 2), 6: ((8, 16), 4)}
MAX_SIDE = 1 << 16  # no icon is near it; the header allows 2^31 - 1
UNPACK_STEP = 1 << 20
# Adam7: each pass's first column and row, and its steps.
PASSES = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
          (0, 1, 1, 2))


def size(data):
    """(width, height) of a sound PNG file; raises ValueError with the reason otherwise."""
    if data[:8] != SIGNATURE:
        raise ValueError("no PNG signature")
    at, header, packed, ended, palette = 8, None, [], False, False
    while not ended:
        if at + 8 > len(data):
            raise ValueError("cut short after %d bytes, before its IEND chunk" % at)
        length, kind = struct.unpack_from(">I4s", data, at)
        if length > 0x7FFFFFFF or at + 12 + length > len(data):
            raise ValueError("its %s chunk at byte %d runs past the file's end"
                             % (_name(kind), at))
        body = data[at + 8:at + 8 + length]
        crc = struct.unpack_from(">I", data, at + 8 + length)[0]
        if zlib.crc32(kind + body) != crc:
            raise ValueError("its %s chunk at byte %d has a wrong checksum" % (_name(kind), at))
        if header is None and kind != b"IHDR":
            raise ValueError("its first chunk is %s, not IHDR" % _name(kind))
        if kind == b"IHDR":
            if header is not None:
                raise ValueError("a second IHDR chunk")
            header = _header(body)
        elif kind == b"PLTE":
            palette = True
        elif kind == b"IDAT":
            packed.append(body)
        elif kind == b"IEND":
            ended = True
        at += 12 + length
    width, height, depth, colour, interlaced = header
    if colour == 3 and not palette:
        raise ValueError("a palette image without its PLTE chunk")
    if not packed:
        raise ValueError("no image data (IDAT)")
    _unpack(b"".join(packed), _raw_size(width, height, depth * COLOUR_TYPES[colour][1],
                                        interlaced))
    return width, height


def _name(kind):
    return kind.decode("latin-1") if kind.isalpha() else repr(kind)


def _header(body):
    if len(body) != 13:
        raise ValueError("an IHDR chunk of %d bytes, not 13" % len(body))
    width, height, depth, colour, compression, filtering, interlace = struct.unpack(">IIBBBBB",
                                                                                     body)
    if not (0 < width <= MAX_SIDE and 0 < height <= MAX_SIDE):
        raise ValueError("an IHDR of %dx%d pixels" % (width, height))
    if colour not in COLOUR_TYPES or depth not in COLOUR_TYPES[colour][0]:
        raise ValueError("an IHDR of colour type %d with bit depth %d" % (colour, depth))
    if compression != 0 or filtering != 0 or interlace not in (0, 1):
        raise ValueError("an IHDR of compression %d, filter %d, interlace %d"
                         % (compression, filtering, interlace))
    return width, height, depth, colour, interlace == 1


def _raw_size(width, height, bits, interlaced):
    """The bytes the image data unpacks to: each row of each pass, with its filter byte."""
    def rows(w, h):
        return h * (1 + (w * bits + 7) // 8) if w and h else 0
    if not interlaced:
        return rows(width, height)
    return sum(rows((width - x + dx - 1) // dx if width > x else 0,
                    (height - y + dy - 1) // dy if height > y else 0)
               for x, y, dx, dy in PASSES)


def _unpack(packed, expected):
    """Unpacks the image data a step at a time, stopping as soon as it exceeds expected."""
    unpacker = zlib.decompressobj()
    total, rest = 0, packed
    try:
        while rest and not unpacker.eof:
            total += len(unpacker.decompress(rest, UNPACK_STEP))
            rest = unpacker.unconsumed_tail
            if total > expected:
                raise ValueError("image data that unpacks to more than the %d bytes its IHDR "
                                 "gives" % expected)
    except zlib.error as e:
        raise ValueError("image data that cannot be unpacked (%s)" % e)
    if not unpacker.eof or total != expected:
        raise ValueError("image data of %d bytes unpacked, where its IHDR gives %d"
                         % (total, expected))
