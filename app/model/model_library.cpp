// Anchors the model library while its first sources are written.
