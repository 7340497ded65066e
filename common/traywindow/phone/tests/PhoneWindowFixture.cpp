#include "PhoneWindowFixture.h"

#include "GtkFixture.h"

#include "UIValue/TextConvert.h"
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace trayphone {

namespace {

// The window's pixels where it is on the screen: a part outside the screen
// cannot be read (the X server answers BadMatch, trapped here).
std::vector<uint32_t> pixels(GtkWidget* window, int x, int y, int w, int h) {
  GdkWindow* gw = gtk_widget_get_window(window);
  // A widget has no GdkWindow until it is realized; callers treat the empty result as nothing to
  // see.
  if (!gw) return {};
  GdkDisplay* display = gdk_window_get_display(gw);
  gdk_x11_display_error_trap_push(display);
  std::vector<uint32_t> px = uitest::region(window, x, y, w, h);
  // Popping the trap gives the X error code raised since the push, 0 for none. Without the trap,
  // GDK's own handler would end the test program.
  if (gdk_x11_display_error_trap_pop(display)) px.clear();
  return px;
}

bool titled(GtkWidget* w, const std::string& title) {
  if (!GTK_IS_WINDOW(w) || !gtk_widget_get_visible(w) || !gtk_widget_get_mapped(w)) return false;
  const char* t = gtk_window_get_title(GTK_WINDOW(w));
  // A prefix match: "Phone" also finds a title with more text after it, but a title shorter than
  // the one asked for does not match.
  return t && std::string(t).compare(0, title.size(), title) == 0;
}

} // namespace

GtkWidget* windowTitled(const std::string& title) {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  // The loop does not stop at a match, so of several the last in GTK's list is returned.
  for (GList* l = all; l; l = l->next)
    if (titled(GTK_WIDGET(l->data), title)) found = GTK_WIDGET(l->data);
  // Only the list is freed; the widgets in it still belong to GTK.
  g_list_free(all);
  return found;
}

std::string callIn(GtkWidget* window, const char* fn, const std::vector<value>& args) {
  // SciterCall wants a pointer to non-const values, hence the copy; with no arguments it gets
  // null.
  std::vector<value> copy = args;
  value v;
  SciterCall(window, fn, static_cast<unsigned>(copy.size()), copy.empty() ? nullptr : copy.data(),
             &v);
  return traytest::text(v);
}

std::string probed(const std::string& path) {
  std::string doc = traytest::uiSource(path);
  // The document must contain "</head>": otherwise find gives npos and insert throws
  // std::out_of_range.
  doc.insert(doc.find("</head>"), kProbe);
  return doc;
}

void addPanelDocuments() {
  uifix::addDocument("phone.html", probed("phone.html"));
  for (const char* script : {"phone/script/view/phonepanel.js", "phone/script/view/phonesms.js",
                             "tis/app/ConversationView.js"})
    uifix::addDocument(script, traytest::uiSource(script));
}

std::vector<int> boxIn(GtkWidget* window, const std::string& selector) {
  value arg(aux::utf2w(selector.c_str(), selector.size())), v;
  SciterCall(window, "T.box", 1, &arg, &v);
  std::vector<int> b;
  for (int i = 0; i < static_cast<int>(v.length()); ++i)
    b.push_back(v.get_item(i).get(0));
  // The probe answers an empty array when nothing matches the selector, so any length other than
  // four becomes "no box".
  return b.size() == 4 ? b : std::vector<int>();
}

bool clickIn(GtkWidget* window, const std::string& selector) {
  const std::vector<int> b = boxIn(window, selector);
  if (b.empty() || b[2] <= 0 || b[3] <= 0) return false;
  // A box [10, 20, 81, 30] is clicked at 10 + 40 = 50, 20 + 15 = 35. Boxes without area are
  // refused above, as they have no inside to click.
  return uitest::clickAt(window, b[0] + b[2] / 2, b[1] + b[3] / 2);
}

double colourShare(GtkWidget* window, const std::vector<int>& box, uint32_t rgb, int tolerance) {
  if (box.size() != 4 || box[2] <= 0 || box[3] <= 0) return 0;
  const std::vector<uint32_t> px = pixels(window, box[0], box[1], box[2], box[3]);
  if (px.empty()) return 0;
  size_t near = 0;
  for (uint32_t p : px) {
    // Channels are cast to int before subtracting, so a darker pixel gives a negative difference
    // instead of wrapping around.
    const int dr = static_cast<int>((p >> 16) & 0xFF) - static_cast<int>((rgb >> 16) & 0xFF);
    const int dg = static_cast<int>((p >> 8) & 0xFF) - static_cast<int>((rgb >> 8) & 0xFF);
    const int db = static_cast<int>(p & 0xFF) - static_cast<int>(rgb & 0xFF);
    // Each channel must be within the tolerance by itself: for 0xc0392b and 24, red may run from
    // 168 to 216.
    if (std::abs(dr) <= tolerance && std::abs(dg) <= tolerance && std::abs(db) <= tolerance) ++near;
  }
  return static_cast<double>(near) / static_cast<double>(px.size());
}

bool showsColour(GtkWidget* window, const std::string& selector, uint32_t rgb) {
  // The box is asked for again on each try, so an element that is still moving or not yet laid out
  // is followed.
  return uitest::waitFor([&] { return colourShare(window, boxIn(window, selector), rgb) > 0.5; });
}

std::string writeShot(GtkWidget* window, const std::string& name, const std::string& fallbackDir) {
  // What the document changed last is drawn first: the same pixels twice.
  std::vector<uint32_t> last;
  // `last` starts empty, so at least two readable grabs are needed. The wait's result is ignored:
  // a window that keeps changing is still pictured.
  uitest::waitFor([&] {
    uitest::drain();
    std::vector<uint32_t> now = pixels(window, 0, 0, gtk_widget_get_allocated_width(window),
                                       gtk_widget_get_allocated_height(window));
    const bool same = !now.empty() && now == last;
    last.swap(now);
    return same;
  });
  GtkAllocation a;
  gtk_widget_get_allocation(window, &a);
  const std::vector<uint32_t> px = pixels(window, 0, 0, a.width, a.height);
  // A failed grab gives no pixels and ends here with an empty path, before the loop below relies
  // on the count.
  if (px.size() != static_cast<size_t>(a.width) * static_cast<size_t>(a.height)) return "";
  e2e::Grab g;
  g.width = a.width, g.height = a.height;
  g.rgb.resize(px.size() * 3);
  for (size_t i = 0; i < px.size(); ++i) {
    g.rgb[i * 3] = (px[i] >> 16) & 0xFF;
    g.rgb[i * 3 + 1] = (px[i] >> 8) & 0xFF;
    g.rgb[i * 3 + 2] = px[i] & 0xFF;
  }
  const char* dir = std::getenv("VX_SCREENSHOT_DIR");
  // An empty VX_SCREENSHOT_DIR counts as unset.
  const std::string path = (dir && *dir ? std::string(dir) : fallbackDir) + "/" + name + ".png";
  return e2e::writePng(g, 0, 0, g.width, g.height, path) ? path : "";
}

bool insideWindow(GtkWidget* window, const std::vector<int>& b) {
  if (b.size() != 4) return false;
  GtkAllocation a;
  gtk_widget_get_allocation(window, &a);
  // Touching the edge is inside: x 200 with width 100 fits a window 300 wide.
  return b[2] > 0 && b[3] > 0 && b[0] >= 0 && b[1] >= 0 && b[0] + b[2] <= a.width &&
         b[1] + b[3] <= a.height;
}

// The order counts: service and web API first, then the preferences that name the service, then
// the tray. The assertions only leave this function, so callers wrap it in
// ASSERT_NO_FATAL_FAILURE.
void PhoneWindows::startPhone(bool seed, const std::string& customizations) {
  spp.reset(new phonetest::PhoneOnServer);
  ASSERT_TRUE(services()->start());
  RestTest::RestPeer& web = *services()->web;
  // The web API peer is shared by the whole process, so settings from an earlier test are cleared
  // first.
  ASSERT_TRUE(web.command(R"({"cmd":"reset"})"));
  // `customizations` is appended straight after a JSON member, so when not empty it must begin
  // with a comma.
  ASSERT_TRUE(web.configure(R"("redirect_did":"+15550100")" + customizations));
  std::string on = R"({"cmd":"phone-service","answerMs":1500,"smsAnswer":true)";
  if (seed) on += R"(,"seed":true)";
  ASSERT_NE(std::string::npos, service(on + "}").find("\"ok\""));
  AppPreferences& prefs = Util::Singleton<AppPreferences>::instance();
  ASSERT_TRUE(prefs.load());
  const std::string url = spp->info().url;
  prefs.setProperty(u"phone.url", value(std::u16string(url.begin(), url.end())));
  prefs.setProperty(u"phone.accept_incoming_calls", value(u"on"));
  ASSERT_TRUE(start());
  ASSERT_TRUE(uitest::waitFor([&] { return get("view.app.phone.softPhoneState") == "4"; }))
      << script("states") << "\n"
      << spp->server.log();
}

static value u(const std::string& t) {
  return value(aux::utf2w(t.c_str(), t.size()));
}

std::string PhoneWindows::get(const std::string& path) {
  return callIn(m_tray->get_hwnd(), "T.get", {u(path)});
}
void PhoneWindows::set(const std::string& path, const std::string& json) {
  callIn(m_tray->get_hwnd(), "T.set", {u(path), u(json)});
}
std::string PhoneWindows::call(const std::string& path, const std::string& jsonArgs) {
  return callIn(m_tray->get_hwnd(), "T.call", {u(path), u(jsonArgs)});
}
std::string PhoneWindows::heard(const std::string& needle, size_t mark) {
  return uitest::waitForEvent(spp->server, {needle}, mark);
}

std::string PhoneWindows::textIn(GtkWidget* w, const std::string& selector) {
  return callIn(w, "T.text", {u(selector)});
}
std::string PhoneWindows::getIn(GtkWidget* w, const std::string& path) {
  return callIn(w, "T.get", {u(path)});
}

GtkWidget* PhoneWindows::waitWindow(const std::string& title) {
  GtkWidget* w = nullptr;
  uitest::waitFor([&] {
    w = windowTitled(title);
    // A title can be there before the document's scripts have run; the window's own `ready` value
    // tells that it can be questioned.
    return w && getIn(w, "ready") == "true";
  });
  if (w) uitest::drain();
  return w;
}

bool PhoneWindows::waitGone(const std::string& title) {
  return uitest::waitFor([&] { return windowTitled(title) == nullptr; });
}

void PhoneWindows::resize(GtkWidget* w, int width, int height) {
  gtk_window_resize(GTK_WINDOW(w), width, height);
  uitest::waitFor([&] {
    return gtk_widget_get_allocated_width(w) == width &&
           gtk_widget_get_allocated_height(w) == height;
  });
  uitest::drain();
}

void PhoneWindows::TearDown() {
  // The tray may be absent when setup was skipped or failed; there is then nothing to ask to close
  // its windows.
  if (m_tray && m_tray->get_hwnd())
    for (const char* name : {"phone", "incoming_call"}) {
      value arg(name), result;
      SciterCall(m_tray->get_hwnd(), "view.app.closeWindow", 1, &arg, &result);
    }
  // Every window of the test gone before the next test opens its own at
  // the same place.
  EXPECT_TRUE(uitest::waitFor(
      [] { return windowTitled("Incoming call") == nullptr && windowTitled("Phone") == nullptr; }));
  TrayPhone::TearDown();
  // The service goes last, after the tray and the core's loop, so the phone still has its peer
  // while it says goodbye.
  spp.reset();
}

} // namespace trayphone
