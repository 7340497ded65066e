#pragma once

// The UI archive linked into the executable (the raw object "ui_resources",
// see vx_ui_blob in the build) and its opening as the process-wide archive.

// Closes the process-wide archive if open and opens the linked blob in its
// place; true when it opened.
bool load_ui_resources();
