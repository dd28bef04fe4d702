"""Process-independent hashing for the syntax values.

Python's ``hash`` of a ``str`` changes with ``PYTHONHASHSEED``; the values of
``veltrin`` hash their content with FNV-1a instead, so that set and frozenset
iteration orders (and therefore every result built from them) are the same in
every process.
"""

_FNV_OFFSET = 0xCBF29CE484222325
_FNV_PRIME = 0x100000001B3
_MASK = 0xFFFFFFFFFFFFFFFF


def _fnv(data: bytes, h: int = _FNV_OFFSET) -> int:
    for byte in data:
        h = ((h ^ byte) * _FNV_PRIME) & _MASK
    return h


def _fold(h: int) -> int:
    # Fit into a signed machine word and never return -1 (CPython's error value).
    h &= _MASK
    if h >= 1 << 63:
        h -= 1 << 64
    return -2 if h == -1 else h


def stable_hash(value) -> int:
    """Hash ``value`` (a syntax value, text, integer, tuple or None) deterministically."""
    cached = getattr(value, "_hash", None)
    if isinstance(cached, int):
        return cached
    if isinstance(value, str):
        return _fold(_fnv(b"s" + value.encode("utf-8", "surrogatepass")))
    if isinstance(value, bool) or isinstance(value, int):
        return _fold(_fnv(b"i" + str(int(value)).encode()))
    if value is None:
        return 0x5EED
    if isinstance(value, tuple):
        return combine("tuple", *value)
    raise TypeError(f"no stable hash for {type(value).__name__}")


def combine(tag: str, *parts) -> int:
    """Hash a tag and a sequence of values into one stable hash."""
    h = _fnv(tag.encode())
    for part in parts:
        h = ((h ^ (stable_hash(part) & _MASK)) * _FNV_PRIME) & _MASK
        h = ((h ^ (h >> 29)) * _FNV_PRIME) & _MASK
    return _fold(h)
