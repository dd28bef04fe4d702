"""veltrin: theorem-proving building blocks (substitution, inference rules, intuitionistic provers)."""

__version__ = "0.1.0"
