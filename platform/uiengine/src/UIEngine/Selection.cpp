/*
 * Turns presses and drags into two places, each a run index and a character offset in the
 * renderer's list of text runs, and derives the copied text, the highlight and the Copy menu from
 * them. Every operation that needs the runs asks the renderer for them again, so the places are
 * bare indices that mean something only while the runs keep their order and text. A press sets
 * both ends or, when extending, just the moving one; drag() moves that end; release() or a
 * multiple click then queues the handover to PRIMARY.
 */
#include "UIEngine/Selection.h"

#include "UIEngine/EngineWindow.h"
#include "UIEngine/Renderer.h"

#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace sciter {
namespace engine {

namespace {
// The desktop's selection blue, over the text.
const double kHighlight[4] = {0x35 / 255.0, 0x84 / 255.0, 0xe4 / 255.0, 0.4};

// Offsets in a Place count characters, while Pango and std::string index bytes; this and byteAt()
// are the bridge. An "é" counts as 1 here but fills 2 bytes.
size_t chars(const std::string& s) {
  return static_cast<size_t>(g_utf8_strlen(s.data(), static_cast<gssize>(s.size())));
}
// An index at or past the end becomes the byte size, so the pointer walk never leaves the string.
// In "aéb", index 2 gives byte 3.
size_t byteAt(const std::string& s, size_t index) {
  if (index >= chars(s)) return s.size();
  return static_cast<size_t>(g_utf8_offset_to_pointer(s.data(), static_cast<glong>(index)) -
                             s.data());
}
} // namespace

Selection::Selection(EngineWindow& window) : m_window(window) {}

Selection::~Selection() {
  // The idle callback holds a bare pointer to this object, so it must not outlive it.
  if (m_primaryIdle) g_source_remove(m_primaryIdle);
  if (GtkWidget* m = m_menu) {
    // Cleared before the destroy, so that a "deactivate" raised by it finds no match in
    // menuClosed() and queues no second destroy.
    m_menu = nullptr;
    gtk_widget_destroy(m);
  }
  if (m_pango) g_object_unref(m_pango);
}

PangoContext* Selection::pango() {
  if (!m_pango) m_pango = pango_font_map_create_context(pango_cairo_font_map_get_default());
  return m_pango;
}

// A queued PRIMARY offer may stay: it reads the text when it runs, finds none and leaves the
// clipboard alone.
void Selection::clear() {
  if (m_has) repaint();
  m_has = m_dragging = false;
  m_anchor = m_end = Place();
}

bool Selection::empty() const {
  // A plain click leaves m_has set with both ends equal: nothing to copy or draw, yet an anchor
  // that a later Shift press can extend from.
  return !m_has || m_anchor == m_end;
}

void Selection::repaint() {
  if (m_window.m_area) gtk_widget_queue_draw(m_window.m_area);
}

// Both ends of the run are answered without a layout, so a fully covered run ends exactly at its
// laid-out width, whatever Pango measures here.
int Selection::xOf(const TextRun& run, size_t offset) {
  if (offset == 0) return 0;
  if (offset >= chars(run.text)) return run.width;
  PangoLayout* layout = pango_layout_new(pango());
  PangoFontDescription* desc = pango_font_description_from_string(run.font.c_str());
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  pango_layout_set_text(layout, run.text.data(), static_cast<int>(run.text.size()));
  PangoRectangle pos;
  pango_layout_index_to_pos(layout, static_cast<int>(byteAt(run.text, offset)), &pos);
  g_object_unref(layout);
  // Pango answers in its own units; the rounded pixel value is capped so the highlight stays
  // within the run.
  return std::min(run.width, PANGO_PIXELS(pos.x));
}

size_t Selection::offsetAt(const TextRun& run, int x) {
  if (x <= 0) return 0;
  if (x >= run.width) return chars(run.text);
  PangoLayout* layout = pango_layout_new(pango());
  PangoFontDescription* desc = pango_font_description_from_string(run.font.c_str());
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  pango_layout_set_text(layout, run.text.data(), static_cast<int>(run.text.size()));
  int index = 0, trailing = 0;
  // The index is the byte where the hit character starts, and trailing is how many characters to
  // step over when the point is in its later half. A hit on character 3 with trailing 1 gives
  // offset 4.
  pango_layout_xy_to_index(layout, x * PANGO_SCALE, 0, &index, &trailing);
  g_object_unref(layout);
  const size_t at =
      static_cast<size_t>(g_utf8_pointer_to_offset(run.text.data(), run.text.data() + index));
  return std::min(chars(run.text), at + static_cast<size_t>(trailing));
}

bool Selection::placeAt(const std::vector<TextRun>& runs, int x, int y, Place& out) {
  if (runs.empty()) return false;
  // The run on the point's line nearest it across; with none on that
  // line, the nearest line.
  long best = LONG_MAX;
  for (size_t i = 0; i < runs.size(); ++i) {
    const TextRun& r = runs[i];
    // Zero inside the run, else the distance to its nearest pixel: a run at y 10 with height 20
    // covers 10 to 29, so y 30 gives 1.
    const long dy = y < r.y ? r.y - y : y >= r.y + r.height ? y - (r.y + r.height) + 1 : 0;
    const long dx = x < r.x ? r.x - x : x >= r.x + r.width ? x - (r.x + r.width) + 1 : 0;
    // One pixel down outweighs any distance across below 100000, so the line is chosen first: dy 2
    // and dx 5 make 200005. On a tie the earlier run stays, as the comparison is strict.
    const long d = dy * 100000 + dx;
    if (d < best) {
      best = d;
      out.run = i;
      // Below the text's last line: its end; above its first: its start.
      if (dy > 0 && y > r.y)
        out.offset = chars(r.text);
      else if (dy > 0)
        out.offset = 0;
      else
        out.offset = offsetAt(r, x - r.x);
    }
  }
  return true;
}

// The anchor may lie after the end when the drag went backwards; readers of the range need it in
// document order.
void Selection::ordered(Place& from, Place& to) const {
  from = m_anchor < m_end ? m_anchor : m_end;
  to = m_anchor < m_end ? m_end : m_anchor;
}

void Selection::press(int x, int y, int clicks, bool extend) {
  const std::vector<TextRun> runs = m_window.m_renderer->textRuns();
  Place at;
  if (!placeAt(runs, x, y, at)) {
    clear();
    return;
  }
  repaint();
  // Only a single press starts a drag. After a double or triple click drag() and release() do
  // nothing, which is why this method offers PRIMARY itself.
  m_dragging = clicks == 1;
  if (clicks == 1) {
    // Extending keeps the old anchor: with it at character 2, a Shift press at 9 selects from 2 to
    // 9.
    if (!(extend && m_has)) m_anchor = at;
    m_end = at;
    m_has = true;
    return;
  }
  m_has = true;
  if (clicks == 2) {
    // The double click takes the whole run under the point; no word boundaries are searched for.
    m_anchor = Place{at.run, 0};
    m_end = Place{at.run, chars(runs[at.run].text)};
  } else {
    size_t first = at.run, last = at.run;
    const uint32_t block = runs[at.run].block;
    // Widens over neighbours with the same block id, so it relies on a block's runs standing next
    // to each other in the list.
    while (first > 0 && runs[first - 1].block == block)
      --first;
    while (last + 1 < runs.size() && runs[last + 1].block == block)
      ++last;
    m_anchor = Place{first, 0};
    m_end = Place{last, chars(runs[last].text)};
  }
  offerPrimary();
}

void Selection::drag(int x, int y) {
  if (!m_dragging) return;
  Place at;
  // A move within the same character changes nothing and costs no redraw.
  if (!placeAt(m_window.m_renderer->textRuns(), x, y, at) || at == m_end) return;
  m_end = at;
  repaint();
}

void Selection::release() {
  if (!m_dragging) return;
  m_dragging = false;
  offerPrimary();
}

std::string Selection::text() {
  std::string out;
  if (empty()) return out;
  const std::vector<TextRun> runs = m_window.m_renderer->textRuns();
  Place from, to;
  ordered(from, to);
  // The places may come from an earlier, longer list of runs; then there is nothing to read.
  if (to.run >= runs.size()) return out;
  for (size_t i = from.run; i <= to.run; ++i) {
    const TextRun& r = runs[i];
    const size_t a = i == from.run ? from.offset : 0;
    const size_t z = i == to.run ? to.offset : chars(r.text);
    // At a block boundary the spaces before the break are dropped, and no break is written while
    // the output is still empty.
    if (i > from.run && r.block != runs[i - 1].block) {
      while (!out.empty() && out.back() == ' ')
        out.pop_back();
      if (!out.empty()) out += '\n';
    }
    // Space runs are skipped at the start, after a space and after a break, so "a", two space runs
    // and "b" come out as "a b".
    if (r.space && (out.empty() || out.back() == ' ' || out.back() == '\n')) continue;
    const size_t ba = byteAt(r.text, a), bz = byteAt(r.text, z);
    if (bz > ba) out.append(r.text, ba, bz - ba);
  }
  while (!out.empty() && out.back() == ' ')
    out.pop_back();
  return out;
}

void Selection::offerPrimary() {
  // Once the pointer's events in hand are done: owning the selection asks
  // the X server, which would hold up the release after a double click.
  if (m_primaryIdle) return;
  // One pending idle serves several requests: the text is read when it runs, so the latest
  // selection is what gets offered.
  m_primaryIdle = g_idle_add(
      [](gpointer self) -> gboolean {
        auto* s = static_cast<Selection*>(self);
        // The source ends with this call. A stale id would block later offers and make the
        // destructor remove a source that is gone.
        s->m_primaryIdle = 0;
        const std::string t = s->text();
        if (!t.empty())
          gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY), t.data(),
                                 static_cast<gint>(t.size()));
        return G_SOURCE_REMOVE;
      },
      this);
}

bool Selection::copy() {
  const std::string t = text();
  // An empty selection leaves the clipboard's present content in place.
  if (t.empty()) return false;
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), t.data(),
                         static_cast<gint>(t.size()));
  return true;
}

void Selection::draw(cairo_t* cr) {
  if (empty()) return;
  const std::vector<TextRun> runs = m_window.m_renderer->textRuns();
  Place from, to;
  ordered(from, to);
  if (to.run >= runs.size()) return;
  cairo_save(cr);
  cairo_set_source_rgba(cr, kHighlight[0], kHighlight[1], kHighlight[2], kHighlight[3]);
  for (size_t i = from.run; i <= to.run; ++i) {
    const TextRun& r = runs[i];
    const int a = i == from.run ? xOf(r, from.offset) : 0;
    const int z = i == to.run ? xOf(r, to.offset) : r.width;
    // The rectangles form one path filled once, so the translucent colour is not laid twice where
    // runs overlap.
    if (z > a) cairo_rectangle(cr, r.x + a, r.y, z - a, r.height);
  }
  cairo_fill(cr);
  cairo_restore(cr);
}

bool Selection::showMenu() {
  if (empty() || !m_window.m_area || !gtk_widget_get_window(m_window.m_area)) return false;
  if (GtkWidget* old = m_menu) {
    m_menu = nullptr;
    gtk_widget_destroy(old);
  }
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_attach_to_widget(GTK_MENU(menu), m_window.m_area, nullptr);
  GtkWidget* item = gtk_menu_item_new_with_mnemonic("_Copy");
  // "activate" arrives after the menu has closed, so the handler looks the window up by serial
  // rather than keep a pointer to it.
  const unsigned serial = m_window.serial();
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                     if (EngineWindow* w = EngineWindow::bySerial(GPOINTER_TO_UINT(data)))
                       w->selection().copy();
                   }),
                   GUINT_TO_POINTER(serial));
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  gtk_widget_show(item);
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer self) {
                     static_cast<Selection*>(self)->menuClosed(GTK_WIDGET(m));
                   }),
                   this);
  m_menu = menu;
  gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
  return true;
}

void Selection::menuClosed(GtkWidget* menu) {
  // Only the menu now showing counts; one already replaced or being destroyed is ignored.
  if (menu != m_menu) return;
  m_menu = nullptr;
  destroyClosedMenu(menu);
}

// The reference taken here keeps the object valid until the idle runs, even if something else
// destroys the menu first; the callback gives it back.
void destroyClosedMenu(GtkWidget* menu) {
  g_idle_add(
      [](gpointer m) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(m));
        g_object_unref(m);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(menu));
}

} // namespace engine
} // namespace sciter
