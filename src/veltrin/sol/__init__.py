"""Second-order extensions."""
