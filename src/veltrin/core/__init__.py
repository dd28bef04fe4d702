"""Core syntax, sorts and substitution support."""
