"""Process-independent hashing for the syntax values.

Python's ``hash`` of a ``str`` changes with ``PYTHONHASHSEED``; the values of
``veltrin`` hash texts with CRC-32 instead and combine the parts with the
(seed-independent) hash of a tuple of integers, so that set and frozenset
iteration orders, and every result built from them, are the same in every
process.
"""
from zlib import crc32

_TAGS: dict = {}


def stable_hash(value) -> int:
    """Hash ``value`` (a syntax value, text, integer, tuple or None) deterministically."""
    cached = getattr(value, "_hash", None)
    if cached.__class__ is int:
        return cached
    if isinstance(value, str):
        return crc32(value.encode("utf-8", "surrogatepass"))
    if isinstance(value, int):
        return hash(int(value))
    if value is None:
        return 0x5EED
    if isinstance(value, tuple):
        return hash((0x7475706C,) + tuple([stable_hash(part) for part in value]))
    raise TypeError(f"no stable hash for {type(value).__name__}")


def combine(tag: str, *parts) -> int:
    """Hash a tag and a sequence of values into one stable hash."""
    code = _TAGS.get(tag)
    if code is None:
        code = _TAGS[tag] = crc32(tag.encode())
    return hash((code,) + tuple([stable_hash(part) for part in parts]))
