"""Intuitionistic propositional provers."""
