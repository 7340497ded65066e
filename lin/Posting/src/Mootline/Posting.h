#pragma once

// Reaching the GTK main thread from any thread.

#include <boost/function.hpp>

typedef struct _GtkWidget GtkWidget;

namespace os {

// Queues fn to run in a later turn of the main loop, also when called on the
// main thread. widget: the top-level widget of the window the work belongs
// to, or null; once that window is marked destroyed its waiting functions
// are dropped.
bool post_to_main_thread(boost::function<void()> fn, GtkWidget* widget = nullptr);
void mark_wnd_as_destroyed(GtkWidget* widget);

} // namespace os
