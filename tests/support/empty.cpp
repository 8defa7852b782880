// Keeps the support library non-empty before any peer is added.
