// Filled in by its reader.
