"""Errors of the veltrin package."""


class VeltrinError(Exception):
    """Base class of every veltrin error."""


class UnificationError(VeltrinError):
    """No unifier exists."""

    def __init__(self, message):
        super().__init__(message)
        self.message = message


class SortMismatchError(UnificationError):
    """Two sorts do not fit; a kind of unification failure."""

    def __init__(self, message, expected_sort=None, actual_sort=None):
        super().__init__(message)
        self.expected_sort = expected_sort
        self.actual_sort = actual_sort
