"""veltrin: theorem-proving building blocks (substitution, inference rules, intuitionistic provers)."""
