"""Finite Kripke structures: worlds and models for intuitionistic countermodels."""
from __future__ import annotations

from dataclasses import dataclass, field
from zlib import crc32

from veltrin.core._stablehash import stable_hash

_WORLD_TAG = crc32(b"World")


@dataclass(frozen=True, slots=True)
class World:
    """A world of a Kripke frame, identified by its id and shown by its name."""

    id: int
    name: str
    _hash: int = field(init=False, repr=False, compare=False, default=0)

    def __post_init__(self):
        # The same in every process: integers and CRC-32 of the name, never str hashes.
        name, ident = self.name, self.id
        name_hash = crc32(name.encode("utf-8", "surrogatepass")) if name.__class__ is str else \
            stable_hash(name)
        ident_hash = ident if ident.__class__ is int else stable_hash(ident)
        object.__setattr__(self, "_hash", hash((_WORLD_TAG, ident_hash, name_hash)))

    def __hash__(self):
        return self._hash


class KripkeModel:
    """A finite Kripke model: worlds, accessibility pairs and true atoms per world."""

    def __init__(self):
        self.worlds: list = []
        self.relations: list = []
        self.valuation: dict = {}
        # Membership of worlds and pairs, keyed by the worlds' (id, name) so that
        # lookups hash built-in values only.
        self._known: set = set()
        self._pairs: set = set()

    def __bool__(self):
        return bool(self.worlds)

    def add_world(self, world) -> None:
        key = (world.id, world.name)
        if key not in self._known:
            self._known.add(key)
            self.worlds.append(world)
            self.valuation[world] = []

    def add_relation(self, source, target) -> None:
        """Record the pair ``source <= target`` (no closure of its own)."""
        source_key, target_key = (source.id, source.name), (target.id, target.name)
        if source_key not in self._known:
            self.add_world(source)
        if target_key not in self._known:
            self.add_world(target)
        pair_key = source_key + target_key
        if pair_key not in self._pairs:
            self._pairs.add(pair_key)
            self.relations.append((source, target))

    def add_valuation(self, world, atom) -> None:
        self.add_world(world)
        atoms = self.valuation[world]
        if atom not in atoms:
            atoms.append(atom)

    def to_dict(self) -> dict:
        from veltrin.core.parser import to_string

        return {
            "worlds": [w.name for w in self.worlds],
            "relations": [[u.name, v.name] for u, v in self.relations],
            "valuation": {w.name: [to_string(a) for a in self.valuation[w]] for w in self.worlds},
        }

    def to_string(self) -> str:
        from veltrin.core.parser import to_string

        lines = [
            "Worlds: " + ", ".join(w.name for w in self.worlds),
            "Relations: " + ", ".join(f"{u.name} <= {v.name}" for u, v in self.relations),
            "Valuation:",
        ]
        for w in self.worlds:
            atoms = self.valuation[w]
            lines.append(f"  {w.name}: " + (", ".join(to_string(a) for a in atoms) or "(none)"))
        return "\n".join(lines)
