// Changes of parts of a document laid out part by part: two windows hold
// the same meeting-like document (floats, collapsing margins, inline
// blocks, relative and absolute boxes, scroll containers kept at their
// newest line, a fill column, lists); one takes each change as it comes,
// the other builds its whole document again after it. Both must show the
// same boxes, scroll offsets and pixels, and the first must have built no
// whole document where a part could be built alone.

#include "GtkFixture.h"

#include "UIEngine/EngineWindow.h"

#include <cairo.h>
#include <gtk/gtk.h>

#include <gdk/gdkkeysyms.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace partiallayouttest {

using namespace uitest;

const char* kSheet = R"(
html, body { margin: 0; padding: 0; font-family: sans-serif; font-size: 13px; height: 100%; }
#page { height: 100%; }
#bar { height: 30px; background-color: #203040; color: #ffffff; text-align: center; }
#side { float: left; width: 150px; height: 320px; overflow: auto; background-color: #eeeeff; }
.who { margin: 4px 0; padding: 2px 6px; }
.who.muted { color: #aa0000; background-color: #ffdddd; }
#main { behavior: fill; margin-left: 160px; }
#chat { height: 200px; overflow: auto; background-color: #fafafa; }
.msg { margin: 6px 0; padding: 2px 8px; }
.msg p { margin: 4px 0; }
.msg .time { float: right; color: #777777; }
.msg.mine { text-align: right; background-color: #eeffee; }
.tag { display: inline-block; padding: 0 4px; border: 1px solid #888888; margin-right: 4px; }
.badge { position: relative; top: 2px; color: #aa00aa; }
#pin { position: absolute; right: 4px; top: 40px; width: 20px; height: 20px; background-color: #ff00ff; }
ul { margin: 4px 0 4px 20px; }
#foot { height: 40px; background-color: #cccccc; }
[focus-visible] { outline: 2px solid #0000ff; background-color: #ddddff; }
#page { position: relative; }
.seen { position: absolute; right: 0; bottom: 0; width: 12px; height: 12px; background-color: #00aaff; }
)";

const char* kScript = R"(
var chat = document.getElementById('chat');
function line(text, cls) {
  var d = document.createElement('div');
  d.setAttribute('class', cls || 'msg');
  d.textContent = text;
  return d;
}
// A line with a sender and a paragraph, built in place.
function rich(text) {
  var d = chat.appendChild(line(''));
  var b = document.createElement('b');
  b.textContent = 'Ann';
  d.appendChild(b);
  var p = document.createElement('p');
  p.textContent = text;
  d.appendChild(p);
  return d;
}
function geometry() {
  var all = document.querySelectorAll('*'), out = [];
  for (var i = 0; i < all.length; ++i) {
    var b = all[i].box();
    out.push(all[i].tagName + '#' + all[i].id + ':' + (b ? b.join(',') : '-'));
  }
  out.push('chat:' + chat.scrollTop + '/' + chat.scrollHeight);
  out.push('side:' + $('#side').scrollTop + '/' + $('#side').scrollHeight);
  return out.join(' ');
}
chat.scrollTop = 100000;
view.show();
)";

std::string document(const std::string& extraSheet) {
  std::string html = "<html><head><style>" + std::string(kSheet) + extraSheet + "</style><script>" +
                     kScript +
                     "</script></head><body><div id=\"page\"><div id=\"bar\">Weekly "
                     "<span class=\"tag\">rec</span><span class=\"badge\">3</span></div>"
                     "<div id=\"side\"><div id=\"pin\"></div><ul id=\"people\">";
  for (int i = 0; i < 12; ++i)
    html += "<li class=\"who\" id=\"who" + std::to_string(i) + "\">Attendee " + std::to_string(i) +
            "</li>";
  html += "</ul></div><div id=\"main\"><div id=\"chat\">";
  for (int i = 0; i < 30; ++i)
    html += "<div class=\"msg\" id=\"m" + std::to_string(i) + "\">" +
            (i == 20 ? std::string("<i class=\"seen\"></i>") : std::string()) + "<b>Bob</b> line " +
            std::to_string(i) + " <span class=\"time\">10:" + std::to_string(10 + i) +
            "</span><p>about the agenda and the slides, which wrap onto a second line in a "
            "narrow column</p></div>";
  html += "</div>text before <em id=\"em\">emphasis</em> after</div></div>"
          "<div id=\"foot\"><button id=\"send\">Send</button></div></body></html>";
  return html;
}

const int kWidth = 640, kHeight = 420;

struct Side {
  DocView* view = nullptr;
  sciter::engine::EngineWindow* w = nullptr;
  std::vector<unsigned char> pixels;
};

class EnginePartialLayout : public GtkTest {
protected:
  void TearDown() override {
    for (Side* s : {&partial, &whole})
      if (s->view) s->view->close();
    drain();
  }

  void open(const std::string& extraSheet = std::string()) {
    const std::string html = document(extraSheet);
    for (Side* s : {&partial, &whole}) {
      s->view = new DocView;
      GtkWidget* h = s->view->get_hwnd();
      SciterSetOption(h, OptionScriptFeatures, FeatureEval);
      gtk_window_resize(GTK_WINDOW(h), kWidth, kHeight);
      ASSERT_TRUE(SciterLoadHtml(h, reinterpret_cast<const uint8_t*>(html.data()),
                                 static_cast<uint32_t>(html.size()), u"this://app/partial.html"));
      ASSERT_TRUE(waitFor([h] {
        return gtk_widget_get_mapped(h) && gtk_widget_get_allocated_width(h) == kWidth &&
               gtk_widget_get_allocated_height(h) == kHeight;
      }));
      s->w = sciter::engine::EngineWindow::of(h);
      ASSERT_NE(nullptr, s->w);
    }
    drain();
    ASSERT_EQ(geometry(whole), geometry(partial)) << "the same document";
  }

  static void paint(Side& s) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    s.w->onDraw(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    s.pixels.assign(data, data + cairo_image_surface_get_stride(surface) * kHeight);
    cairo_surface_destroy(surface);
  }

  static std::string geometry(Side& s) { return s.view->eval("geometry()"); }

  // Runs the change on both; the whole side builds its document again.
  // built: whether the partial side may build its whole document.
  void change(const std::string& script, bool built = false) {
    SCOPED_TRACE(script);
    change([&](Side& s) { s.view->eval(script); }, built);
  }
  void change(const std::function<void(Side&)>& act, bool built = false) {
    const unsigned before = partial.w->rebuilds();
    for (Side* s : {&partial, &whole})
      act(*s);
    paint(partial);
    whole.w->invalidate();
    paint(whole);
    if (!built) EXPECT_EQ(before, partial.w->rebuilds()) << "a part built alone";
    EXPECT_EQ(geometry(whole), geometry(partial));
    size_t differ = 0;
    for (size_t i = 0; i < whole.pixels.size(); ++i)
      differ += whole.pixels[i] != partial.pixels[i];
    EXPECT_EQ(0u, differ) << "bytes of the pictures that differ";
  }

  Side partial, whole;
};

// Each change, one after the other on the same document.
TEST_F(EnginePartialLayout, EachChangeShowsAsTheWholeDocumentBuiltAgain) {
  open();
  const char* const changes[] = {
      "chat.appendChild(line('a new line at the end'))",
      "chat.appendChild(line('one more, mine', 'msg mine'))",
      "rich('a sender and a paragraph that wraps onto a second line in the column')",
      // Built before it is inserted: it comes with its children.
      ("var d = line(''); var b = document.createElement('b'); b.textContent = 'Cy';"
       "d.appendChild(b); var p = document.createElement('p'); p.textContent = 'built aside';"
       "d.appendChild(p); chat.appendChild(d)"),
      // A float inside a line goes to the block that holds the floats; the
      // place before the line's text is not known: the line is built again.
      "var d = chat.appendChild(line('with a time')); var t = document.createElement('span');"
      "t.setAttribute('class', 'time'); t.textContent = '11:00'; d.insertChild(t, 0)",
      "chat.insertChild(line('at the top'), 0)",
      "$('#m3').remove()",
      "$('#m5').textContent = 'a shorter line'",
      "$('#m6').setAttribute('class', 'msg mine')",
      "$('#who2').setAttribute('class', 'who muted')",
      "$('#who4').remove()",
      "var li = document.createElement('li'); li.setAttribute('class', 'who');"
      "li.textContent = 'Late comer with a long name that wraps'; $('#people').appendChild(li)",
      "$('#bar').setStyle('height', '44px')",
      "$('#m8').setAttribute('focus-visible', '')",
      "$('#send').setAttribute('focus-visible', '')",
      "$('#m8').removeAttribute('focus-visible')",
      "$('.badge').textContent = '12'",
      "var s = document.createElement('span'); s.setAttribute('class', 'tag');"
      "s.textContent = 'live'; $('#bar').appendChild(s)",
      "$('#em').textContent = 'stronger emphasis'",
      // Moved within the document.
      "chat.appendChild($('#m1'))",
      "for (var i = 0; i < 5; ++i) chat.appendChild(line('burst ' + i))",
  };
  for (const char* c : changes)
    change(c);
  // The chat stayed at its newest line through it all.
  EXPECT_EQ(partial.view->eval("chat.scrollTop + chat.clientHeight >= chat.scrollHeight"), "true");
}

// The focus ring moving with Tab restyles the elements it leaves and
// reaches, not the whole document.
TEST_F(EnginePartialLayout, TheFocusRingMovesWithoutTheWholeDocument) {
  open();
  for (Side* s : {&partial, &whole})
    s->view->eval("document.getElementById('m3').setAttribute('tabindex', '0')");
  paint(partial);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    change([](Side& s) {
      s.w->onKey(GDK_KEY_Tab, true);
      s.w->onKey(GDK_KEY_Tab, false);
    });
  }
  EXPECT_EQ("", partial.view->eval("document.activeElement.getAttribute('focus-visible')"));
}

// What the parser would place otherwise in context, a sheet, a table: the
// whole document is built again, and shows the same.
TEST_F(EnginePartialLayout, WhatCannotBeBuiltAloneTakesTheWholeDocument) {
  open();
  const char* const changes[] = {
      ("var t = document.createElement('table'); var r = document.createElement('tr');"
       "var c = document.createElement('td'); c.textContent = 'cell'; r.appendChild(c);"
       "t.appendChild(r); chat.appendChild(t)"),
      ("var s = document.createElement('style'); s.textContent = '.msg { color: #ff0000; }';"
       "document.body.appendChild(s)"),
      // A block inside a paragraph is taken out of it by the parser.
      "$('#m2 p').appendChild(document.createElement('div'))",
  };
  for (const char* c : changes)
    change(c, true);
}

// Sheets that match on siblings or an element's place among them: its
// parent's children are styled again with each change.
TEST_F(EnginePartialLayout, SheetsThatMatchOnSiblingsRestyleThem) {
  open(".msg:last-child { background-color: #ffeecc; } .msg:first-child { border-top: 3px solid "
       "#00aa00; } .msg.mine + .msg { color: #0000aa; } .who:nth-child(2n) { color: #888888; }");
  const char* const changes[] = {
      "chat.appendChild(line('the new last line'))",
      "chat.insertChild(line('the new first line'), 0)",
      "$('#m4').setAttribute('class', 'msg mine')",
      "$('#m0').remove()",
      "$('#who1').remove()",
  };
  for (const char* c : changes)
    change(c);
}

// A lone id is looked up without laying out the changes made before it (a
// view re-rendered from its model looks up each of its parts; a meeting of
// thousands does it as each one joins), and finds what the whole selector
// match finds once laid out: the document's first element of that id, after
// elements came, went, moved or changed their ids.
TEST_F(EnginePartialLayout, ALoneIdFindsWhatTheLaidOutDocumentMatches) {
  open();
  const unsigned layouts = partial.w->layouts();
  EXPECT_EQ("true", partial.view->eval("$('#m5').textContent = 'changed'; $('#m6').textContent = "
                                       "'too'; !!$('#m7') && !$('#nothing')"));
  EXPECT_EQ(layouts, partial.w->layouts()) << "the changes wait for the next frame";
  struct Step {
    const char* change;
    const char* id;
  };
  const Step steps[] = {
      {"", "m3"},
      // A second element of the id, before the first in the document.
      {"$('#who1').setAttribute('id', 'm3')", "m3"},
      {"document.querySelector('[id=\"m3\"]').remove()", "m3"},
      {"$('#m3').removeAttribute('id')", "m3"},
      {"var e = document.createElement('div'); e.setAttribute('id', 'late'); e.textContent = 'x'",
       "late"},
      {"chat.insertChild(e, 0)", "late"},
      {"$('#page').insertChild($('#late'), 0)", "late"},
      {"$('#late').setAttribute('id', 'later')", "late"},
      {"", "later"},
      // The children go with a text that replaces them.
      {"$('#people').textContent = 'nobody'", "who2"},
      {"$('#em').remove()", "em"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.change);
    partial.view->eval(s.change);
    const std::string id = s.id;
    EXPECT_EQ(partial.view->eval("var a = $('#" + id + "'); a ? a.__id : 0"),
              partial.view->eval("var b = document.querySelector('[id=\"" + id +
                                 "\"]'); b ? b.__id : 0"));
  }
  EXPECT_EQ("0", partial.view->eval("var a = $('#em'); a ? a.__id : 0"));
  EXPECT_NE("0", partial.view->eval("var a = $('#later'); a ? a.__id : 0"));
}

// A change is drawn again only where its drawing changed: the partial
// side's picture, drawn again over itself in the region the change asked
// GTK for (read back from the window's pending update area), is the whole
// side's picture drawn anew; a change in one place asks for that place.
TEST_F(EnginePartialLayout, AChangeIsDrawnAgainOnlyWhereItsDrawingChanged) {
  open();
  GdkWindow* win = gtk_widget_get_window(partial.w->area());
  ASSERT_NE(nullptr, win);
  cairo_surface_t* shown = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  {
    cairo_t* cr = cairo_create(shown);
    partial.w->onDraw(cr);
    cairo_destroy(cr);
  }
  struct Case {
    const char* change;
    // The element whose box (after the change, with its padding, and a
    // list item's marker before it) holds the region; "" any.
    const char* within;
  };
  const Case cases[] = {
      {"$('.badge').textContent = '12'", "#bar"},
      {"$('#who2').setAttribute('class', 'who muted')", "#who2"},
      {"$('#who4').remove()", "#side"},
      {"$('#m29').setAttribute('focus-visible', '')", "#chat"},
      {"$('#em').textContent = 'stronger emphasis'", "#main"},
      {"var s = document.createElement('span'); s.setAttribute('class', 'tag');"
       "s.textContent = 'live'; $('#bar').appendChild(s)",
       "#bar"},
      // The chat at its newest line: it scrolls as it grows.
      {"chat.appendChild(line('a new line at the end'))", "#chat"},
      // What moves the rest moves it: drawn again where it was and is.
      {"$('#bar').setStyle('height', '44px')", ""},
      {"$('#who0').textContent = 'Attendee 0 with a name long enough to wrap in the list'", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.change);
    drain();
    if (cairo_region_t* stale = gdk_window_get_update_area(win)) cairo_region_destroy(stale);
    partial.view->eval(k.change);
    partial.w->settle();
    cairo_region_t* asked = gdk_window_get_update_area(win);
    ASSERT_NE(nullptr, asked) << "nothing asked to be drawn";
    cairo_rectangle_int_t ext;
    cairo_region_get_extents(asked, &ext);
    if (*k.within) {
      const std::string b =
          partial.view->eval("$('" + std::string(k.within) + "').box().join(',')");
      int x = 0, y = 0, w = 0, h = 0;
      ASSERT_EQ(4, std::sscanf(b.c_str(), "%d,%d,%d,%d", &x, &y, &w, &h)) << b;
      const int pad = 8, marker = 26;
      EXPECT_GE(ext.x, x - pad - marker) << b;
      EXPECT_GE(ext.y, y - pad) << b;
      EXPECT_LE(ext.x + ext.width, x + w + pad) << b;
      EXPECT_LE(ext.y + ext.height, y + h + pad) << b;
    }
    cairo_t* cr = cairo_create(shown);
    gdk_cairo_region(cr, asked);
    cairo_clip(cr);
    partial.w->onDraw(cr);
    cairo_destroy(cr);
    cairo_region_destroy(asked);
    cairo_surface_flush(shown);

    whole.view->eval(k.change);
    whole.w->invalidate();
    paint(whole);
    EXPECT_EQ(geometry(whole), geometry(partial));
    const unsigned char* data = cairo_image_surface_get_data(shown);
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < whole.pixels.size(); ++i)
      if (whole.pixels[i] != data[i] && !differ++) first = i;
    const size_t stride = cairo_image_surface_get_stride(shown);
    EXPECT_EQ(0u, differ) << "bytes of the pictures that differ, the first at "
                          << first % stride / 4 << "," << first / stride;
  }
  // What changes nothing asks for nothing.
  drain();
  if (cairo_region_t* stale = gdk_window_get_update_area(win)) cairo_region_destroy(stale);
  partial.view->eval("$('#who2').setAttribute('class', 'who muted'); $('.badge').textContent = "
                     "'12'");
  partial.w->settle();
  cairo_region_t* asked = gdk_window_get_update_area(win);
  EXPECT_EQ(nullptr, asked);
  if (asked) cairo_region_destroy(asked);
  cairo_surface_destroy(shown);
}

} // namespace partiallayouttest
