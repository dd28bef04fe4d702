"""Clause-level inference for resolution provers."""
