// Placeholder until the interface is built.
