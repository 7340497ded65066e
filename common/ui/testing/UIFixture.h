#pragma once

// Engine windows on the process's private X server over a small archive that
// holds the application's UI scripts (read from the source tree) and the
// suites' documents, with a temporary home folder for the preferences.

#include "GtkFixture.h"
#include "UIEngine/Window.h"
#include "UIValue/Value.h"

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <map>
#include <memory>
#include <string>

namespace uifix {

// Adds (or replaces) an archive item of the running suite (of every suite
// when none runs); the archive is reopened with it.
void addDocument(const std::string& path, const std::string& text);
// Opens the archive with the UI scripts and every added document.
bool openArchive();

// A hidden engine window with a debug-output record.
struct Window : sciter::window {
  Window();
  // Destroys the window and waits until the engine let go of it.
  void close();
  // SciterCall; the result, or undefined when the function is missing.
  sciter::value call(const char* function, const sciter::value& arg = sciter::value());
  uitest::OutputLog log;
};

class UITest : public uitest::GtkTest {
protected:
  void SetUp() override;
  void TearDown() override;
  // Loads a document of the archive into a new window and waits until its
  // scripts ran (the document sets the global `ready`).
  Window* open(const char* path);
  // Closes a window open() made (which then no longer exists).
  void closeWindow(Window* w);

  testsupport::TempDir m_home;
  std::unique_ptr<testsupport::ScopedEnv> m_homeEnv;
  std::vector<Window*> m_windows;
};

std::string json(const sciter::value& v);

} // namespace uifix
