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
        return stable_hash_of_parts([stable_hash(part) for part in value])
    raise TypeError(f"no stable hash for {type(value).__name__}")


_TUPLE_TAG = (0x7475706C,)


def stable_hash_of_parts(part_hashes: list) -> int:
    """The stable hash of a tuple whose members hash to ``part_hashes``."""
    return hash(_TUPLE_TAG + tuple(part_hashes))


def combine(tag: str, *parts) -> int:
    """Hash a tag and a sequence of values into one stable hash."""
    code = _TAGS.get(tag)
    if code is None:
        code = _TAGS[tag] = crc32(tag.encode())
    return hash((code,) + tuple([stable_hash(part) for part in parts]))


def tag_hasher(tag: str):
    """A function hashing a tuple of part hashes under ``tag``, as ``combine`` does."""
    code = _TAGS.get(tag)
    if code is None:
        code = _TAGS[tag] = crc32(tag.encode())
    prefix = (code,)

    def combine_hashes(part_hashes: tuple) -> int:
        return hash(prefix + part_hashes)

    return combine_hashes
