// Placeholder object for an area that has no sources yet.
