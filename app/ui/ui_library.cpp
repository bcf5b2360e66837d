// Anchors the views library while its first sources are written.
