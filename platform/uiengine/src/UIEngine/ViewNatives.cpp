// The view's members that reach beyond its own document: windows it opens,
// its media variables and the monitors.

#include "Mootline/ScreenInfo.h"
#include "UIEngine/EngineWindow.h"
#include "UIEngine/WindowPlacement.h"
#include "UIValue/TextConvert.h"

#include <gtk/gtk.h>

#include <vector>

namespace sciter {
namespace engine {

namespace {

value box(int left, int top, int right, int bottom, const std::string& part) {
  value out = value::make_array();
  auto add = [&out](int n) { out.append(value(n)); };
  if (part == "rect") {
    add(left), add(top), add(right), add(bottom);
  } else if (part == "position") {
    add(left), add(top);
  } else if (part == "dimension") {
    add(right - left + 1), add(bottom - top + 1);
  } else {
    add(left), add(top), add(right - left + 1), add(bottom - top + 1);
  }
  return out;
}

} // namespace

void EngineWindow::installViewNatives(value& ui) {
  EngineWindow* self = this;
  auto fn = [](auto f) { return value::make_function(std::move(f)); };
  auto arg = [](unsigned argc, const value* argv, unsigned i) {
    return i < argc ? argv[i] : value();
  };

  // openWindow(params, dialog): the serial of the new window, 0 for none.
  ui.set_item("openWindow", fn([self, arg](unsigned c, const value* v) {
                const bool dialog = arg(c, v, 1).get(false);
                const value params = arg(c, v, 0);
                html::window_params p = html::window_params::from_script(
                    params, self->m_window, dialog ? gool::DIALOG_WINDOW : gool::FRAME_WINDOW);
                // Every window view.dialog opens is a dialog.
                if (dialog) p.type = gool::DIALOG_WINDOW;
                GtkWidget* w = gtk_create_frame(p);
                EngineWindow* opened = EngineWindow::of(w);
                return value(opened ? static_cast<int>(opened->serial()) : 0);
              }));
  ui.set_item("windowCommand", fn([arg](unsigned c, const value* v) {
                EngineWindow* w = bySerial(static_cast<unsigned>(arg(c, v, 0).get(0)));
                if (!w) return value(false);
                const std::string what = json::to_string(arg(c, v, 1));
                if (what == "close") {
                  // From the loop: the caller may be a script running in
                  // that very window (its click handler asked to leave), and
                  // its document and script engine go with the widget.
                  GtkWidget* widget = w->m_window;
                  g_object_ref(widget);
                  g_idle_add(
                      [](gpointer p) -> gboolean {
                        auto* target = static_cast<GtkWidget*>(p);
                        if (EngineWindow::of(target)) gtk_widget_destroy(target);
                        g_object_unref(target);
                        return G_SOURCE_REMOVE;
                      },
                      widget);
                } else if (what == "show") {
                  // Another window asks to see this one (a tray entry, a
                  // page of it): shown, and brought back when it was put
                  // away (minimized) or lay under others.
                  if (GTK_IS_WINDOW(w->m_window))
                    gtk_window_present(GTK_WINDOW(w->m_window));
                  else
                    gtk_widget_show(w->m_window);
                } else if (what == "hide")
                  gtk_widget_hide(w->m_window);
                return value(true);
              }));
  ui.set_item("mediaVars",
              fn([self](unsigned, const value*) { return self->m_mediaVars.isolate(); }));
  ui.set_item("parameters", fn([self](unsigned, const value*) { return self->m_parameters; }));
  ui.set_item("screens", fn([](unsigned, const value*) {
                return value(gdk_display_get_n_monitors(gdk_display_get_default()));
              }));
  // screenBox(monitor, what, part): undefined for a monitor that is not there.
  ui.set_item("screenBox", fn([arg](unsigned c, const value* v) {
                html::screen_info info;
                if (!html::get_screen_info(arg(c, v, 0).get(0), info)) return value();
                const std::string what = json::to_string(arg(c, v, 1));
                const std::string part = json::to_string(arg(c, v, 2));
                if (what == "isPrimary") return value(info.isPrimary);
                if (what == "device") return value(aux::utf2w(info.device.c_str()));
                if (what == "workarea")
                  return box(info.workLeft, info.workTop, info.workRight, info.workBottom, part);
                return box(info.monitorLeft, info.monitorTop, info.monitorRight, info.monitorBottom,
                           part);
              }));
  // imageData(url): the image's pixels as 32-bit 0xAARRGGBB words (not
  // premultiplied, native byte order), with its width and height; undefined
  // when the image cannot be had at once or decoded.
  ui.set_item(
      "imageData", fn([self, arg](unsigned c, const value* v) {
        const std::string url = resolveUrl(self->m_url, json::to_string(arg(c, v, 0)));
        std::string bytes;
        bool got = false;
        self->request(url, ResourceImage, nullptr, [&](bool ok, std::string data) {
          got = ok;
          bytes = std::move(data);
        });
        if (!got) return value();
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        bool good = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                            bytes.size(), nullptr);
        good = gdk_pixbuf_loader_close(loader, nullptr) && good;
        GdkPixbuf* pb = good ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
        value out;
        if (pb && gdk_pixbuf_get_bits_per_sample(pb) == 8 && gdk_pixbuf_get_n_channels(pb) >= 3) {
          const int width = gdk_pixbuf_get_width(pb), height = gdk_pixbuf_get_height(pb);
          const int stride = gdk_pixbuf_get_rowstride(pb);
          const int channels = gdk_pixbuf_get_n_channels(pb);
          const bool alpha = gdk_pixbuf_get_has_alpha(pb);
          const guchar* pixels = gdk_pixbuf_read_pixels(pb);
          std::vector<uint32_t> argb(static_cast<size_t>(width) * height);
          for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
              const guchar* p = pixels + static_cast<size_t>(y) * stride + x * channels;
              argb[static_cast<size_t>(y) * width + x] = (uint32_t(alpha ? p[3] : 255) << 24) |
                                                         (uint32_t(p[0]) << 16) |
                                                         (uint32_t(p[1]) << 8) | p[2];
            }
          out = value::make_map();
          out.set_item("width", value(width));
          out.set_item("height", value(height));
          out.set_item(
              "data", value::bytes(reinterpret_cast<const uint8_t*>(argb.data()), argb.size() * 4));
        }
        g_object_unref(loader);
        return out;
      }));
  ui.set_item("screenInfo", fn([arg](unsigned c, const value* v) {
                html::screen_info info;
                if (!html::get_screen_info(arg(c, v, 0).get(0), info)) return value();
                return value(static_cast<int>(info.id));
              }));
}

} // namespace engine
} // namespace sciter
