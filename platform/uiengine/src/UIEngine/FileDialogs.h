#pragma once

// The desktop's file dialogs for the application's own documents:
//   view.selectFile(options, done)  files to open (attachments)
//   view.saveFile(options, done)    where to save (a picture, a recording)
// options: { title, folder (start folder), name (saveFile: the proposed
// file name), multiple (selectFile), filters: [{ name, patterns: ["*.png",
// ...] }, ...] }. done(paths) runs once, later, with an array of the chosen
// paths or null when the user cancelled or the window went; the call itself
// answers true when the dialog opened. Untrusted documents get false and
// nothing opens. One dialog per window at a time. GTK main thread.

namespace sciter {
class value;
namespace engine {

class EngineWindow;

void installFileDialogNatives(value& ui, EngineWindow& window);
// The window's document is going: its dialog closes without an answer.
void closeFileDialogs(EngineWindow& window);

} // namespace engine
} // namespace sciter
