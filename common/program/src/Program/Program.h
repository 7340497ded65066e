#pragma once

// The program's entry and its UI main routine.

#include <boost/function.hpp>

#include <string>

// main's work: X11 and GTK prepared, the arguments parsed and kept as UTF-16
// for the UI engine, the single-instance launcher run with uimain. Returns
// the process's exit status (-1 when another instance took the command line).
int programMain(int argc, char** argv);

// Loads the UI archive and the preferences, starts the platform layer, the
// application core with the SDK, the chat thread, the chat mixer and the
// file-storage client, runs the tray window's loop (a reload makes a new
// tray window) and shuts everything down in order. -1 when the UI archive,
// the platform start or the first tray window fails; else the last result of
// mainLoop.
int uimain(boost::function<int()> mainLoop);

// The file-storage settings of the installation (the deployment file's, else
// the build's), handed to the file-storage client at start-up.
extern std::string TARVEX_KVX_URL;
extern std::string TARVEX_KVX_AUTH_TOKEN;
extern std::string TARVEX_KVX_TEAMCHAT_SID;
