// The renderer on litehtml: a document container that measures and draws
// text with pango and everything else with cairo.

#include "UIEngine/Behavior.h"
#include "UIEngine/Dom.h"
#include "UIEngine/Icons.h"
#include "UIEngine/LitehtmlFragment.h"
#include "UIEngine/Renderer.h"

#include <cairo.h>
#include <glib.h>
#include <litehtml.h>
#include <litehtml/el_div.h>
#include <litehtml/el_image.h>
#include <litehtml/el_text.h>
#include <litehtml/html_tag.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace sciter {
namespace engine {
namespace {

// The default style sheet: what every document starts from.
const char* const kMasterCss = R"(
html, address, blockquote, body, dd, div, dl, dt, fieldset, form, frame, frameset,
h1, h2, h3, h4, h5, h6, noframes, ol, p, ul, center, dir, hr, menu, pre, header,
footer, nav, section, article, aside, main, figure, figcaption, details, summary
{ display: block; }
head, script, style, link, meta, title, base, template, noscript { display: none; }
[hidden] { display: none; }
li { display: list-item; }
table { display: table; border-collapse: separate; border-spacing: 2px; }
tr { display: table-row; vertical-align: inherit; }
thead { display: table-header-group; vertical-align: middle; }
tbody { display: table-row-group; vertical-align: middle; }
tfoot { display: table-footer-group; vertical-align: middle; }
col { display: table-column; }
colgroup { display: table-column-group; }
td, th { display: table-cell; vertical-align: inherit; padding: 1px; }
caption { display: table-caption; text-align: center; }
img { display: inline-block; }
input, button, select, textarea { display: inline-block; }
input { width: 180px; height: 20px; line-height: 20px; padding: 3px 6px; border: 1px solid #8a96a3;
        background-color: #ffffff; color: #1d2733; font-size: 14px; }
input[type="checkbox"], input[type="radio"], input[type="hidden"] { width: 16px; height: 16px;
        padding: 0; border: none; margin: 2px 4px; background-color: transparent;
        vertical-align: middle; }
input[type="hidden"] { display: none; }
textarea { width: 240px; height: 60px; line-height: 20px; padding: 3px 6px; border: 1px solid #8a96a3;
        background-color: #ffffff; color: #1d2733; font-size: 14px; }
select { width: 160px; height: 20px; line-height: 20px; padding: 3px 24px 3px 6px;
        border: 1px solid #8a96a3; background-color: #ffffff; color: #1d2733; font-size: 14px; }
option, optgroup { display: none; }
input[readonly], textarea[readonly] { background-color: #f3f5f7; }
input[disabled], textarea[disabled], select[disabled], button[disabled] { color: #9aa4ae;
        background-color: #eceff2; border-color: #c3cad1; }
button { padding: 3px 12px; border: 1px solid #8a96a3; background-color: #e9edf2; color: #1d2733;
         font-size: 14px; line-height: 20px; text-align: center; }
body { margin: 8px; }
h1 { font-size: 2em; margin: .67em 0; font-weight: bold; }
h2 { font-size: 1.5em; margin: .75em 0; font-weight: bold; }
h3 { font-size: 1.17em; margin: .83em 0; font-weight: bold; }
h4, p, blockquote, ul, fieldset, form, ol, dl, dir, menu { margin: 1.12em 0; }
h4 { font-weight: bold; }
h5 { font-size: .83em; margin: 1.5em 0; font-weight: bold; }
h6 { font-size: .75em; margin: 1.67em 0; font-weight: bold; }
th, b, strong { font-weight: bold; }
blockquote { margin-left: 40px; margin-right: 40px; }
i, cite, em, var, address { font-style: italic; }
pre, tt, code, kbd, samp { font-family: monospace; }
pre { white-space: pre; }
big { font-size: 1.17em; }
small, sub, sup { font-size: .83em; }
sub { vertical-align: sub; }
sup { vertical-align: super; }
s, strike, del { text-decoration: line-through; }
hr { border: 1px inset; }
ol, ul, dir, menu, dd { margin-left: 40px; }
ol { list-style-type: decimal; }
u, ins { text-decoration: underline; }
center { text-align: center; }
a:link, a:visited { text-decoration: underline; color: #0000EE; }
br:before { content: "\A"; white-space: pre-line; }
)";

struct Font {
  PangoFontDescription* desc = nullptr;
  std::string key; // the description as text: what measured texts are kept by
  int ascent = 0, descent = 0;
  bool underline = false, strike = false;
  ~Font() {
    if (desc) pango_font_description_free(desc);
  }
};

class Container final : public litehtml::document_container {
public:
  explicit Container(RendererHost& host) : m_host(host) {
    m_fontMap = pango_cairo_font_map_get_default();
    m_pango = pango_font_map_create_context(m_fontMap);
  }
  ~Container() {
    forgetTexts();
    g_object_unref(m_pango);
  }

  void setViewport(int w, int h) { m_width = w, m_height = h; }
  std::string baseUrl;

  // Elements keep their last layout while nothing it depends on changes
  // (a chat line appended lays out that line, not the log above it): a new
  // epoch (another viewport, restyled states, sizes the fill behaviour
  // set) has every element laid out anew.
  unsigned epoch() const { return m_epoch; }
  void newEpoch() { ++m_epoch; }

  // Where each scroll container (by uid; 0 the document) is scrolled to,
  // kept across documents and layouts. atEnd: scrolled to the end of
  // content that overflows it (it stays there when the content grows).
  struct ScrollState {
    int top = 0;
    bool atEnd = false;
    int height = 0;     // its scrollHeight as last laid out
    bool known = false; // laid out before
  };
  std::unordered_map<uint32_t, ScrollState> scroll;
  int scrollTop(uint32_t uid) const {
    auto it = scroll.find(uid);
    return it == scroll.end() ? 0 : it->second.top;
  }
  int scrollHeight(uint32_t uid) const {
    auto it = scroll.find(uid);
    return it == scroll.end() ? 0 : it->second.height;
  }
  // Draws a container's scrollbar inside the clips of its ancestors.
  void drawScrollBar(cairo_t* cr, const ScrollMetrics& m) {
    ScrollBar bar;
    if (m_coverUid || !scrollBarOf(m, bar)) return;
    cairo_save(cr);
    applyClip(cr);
    cairo_set_source_rgb(cr, 0xe4 / 255.0, 0xe8 / 255.0, 0xed / 255.0);
    cairo_rectangle(cr, bar.x, bar.y, bar.width, bar.height);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0x8a / 255.0, 0x96 / 255.0, 0xa3 / 255.0);
    cairo_rectangle(cr, bar.x + 2, bar.thumbY, bar.width - 4, bar.thumbHeight);
    cairo_fill(cr);
    cairo_restore(cr);
  }

  // While an element draws, its text colour: the colour of the symbolic
  // icons it shows (unless their address names one).
  class Ink {
  public:
    Ink(Container& c, const litehtml::web_color& color) : m_c(c), m_prev(c.m_ink), m_color(color) {
      c.m_ink = &m_color;
    }
    ~Ink() { m_c.m_ink = m_prev; }
    Ink(const Ink&) = delete;
    Ink& operator=(const Ink&) = delete;

  private:
    Container& m_c;
    const litehtml::web_color* m_prev;
    litehtml::web_color m_color;
  };

  litehtml::uint_ptr create_font(const litehtml::tchar_t* face, int size, int weight,
                                 litehtml::font_style italic, unsigned int decoration,
                                 litehtml::font_metrics* fm) override {
    auto* f = new Font;
    f->desc = pango_font_description_new();
    std::string family = face ? face : "sans-serif";
    for (char& c : family)
      if (c == '"' || c == '\'') c = ' ';
    pango_font_description_set_family(f->desc, family.c_str());
    pango_font_description_set_absolute_size(f->desc, size * PANGO_SCALE);
    pango_font_description_set_weight(f->desc, static_cast<PangoWeight>(weight));
    pango_font_description_set_style(
        f->desc, italic == litehtml::fontStyleItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    {
      char* key = pango_font_description_to_string(f->desc);
      f->key = key;
      g_free(key);
    }
    f->underline = decoration & litehtml::font_decoration_underline;
    f->strike = decoration & litehtml::font_decoration_linethrough;
    PangoFontMetrics* m = pango_context_get_metrics(m_pango, f->desc, nullptr);
    f->ascent = PANGO_PIXELS(pango_font_metrics_get_ascent(m));
    f->descent = PANGO_PIXELS(pango_font_metrics_get_descent(m));
    pango_font_metrics_unref(m);
    if (fm) {
      fm->ascent = f->ascent;
      fm->descent = f->descent;
      fm->height = f->ascent + f->descent;
      fm->x_height = size / 2;
      fm->draw_spaces = f->underline || f->strike;
    }
    return reinterpret_cast<litehtml::uint_ptr>(f);
  }

  void delete_font(litehtml::uint_ptr h) override { delete reinterpret_cast<Font*>(h); }

  int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr h) override {
    return shaped(reinterpret_cast<Font*>(h), text).width;
  }

  void draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr h,
                 litehtml::web_color color, const litehtml::position& pos) override {
    if (covered(pos)) return;
    auto* cr = reinterpret_cast<cairo_t*>(hdc);
    auto* f = reinterpret_cast<Font*>(h);
    cairo_save(cr);
    applyClip(cr);
    const Shaped& t = shaped(f, text);
    setColor(cr, color);
    cairo_move_to(cr, pos.x, pos.bottom() - f->descent - t.baseline);
    pango_cairo_show_layout(cr, t.layout);
    const int w = t.width;
    if (f->underline || f->strike) {
      double y = f->underline ? pos.bottom() - f->descent + 1.5
                              : pos.bottom() - f->descent - f->ascent / 3.0;
      cairo_set_line_width(cr, 1);
      cairo_move_to(cr, pos.x, y);
      cairo_line_to(cr, pos.x + w, y);
      cairo_stroke(cr);
    }
    cairo_restore(cr);
  }

  int pt_to_px(int pt) const override { return static_cast<int>(std::lround(pt * 96.0 / 72.0)); }
  int get_default_font_size() const override { return 16; }
  const litehtml::tchar_t* get_default_font_name() const override { return "sans-serif"; }

  void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) override {
    if (covered(marker.pos)) return;
    auto* cr = reinterpret_cast<cairo_t*>(hdc);
    cairo_save(cr);
    applyClip(cr);
    setColor(cr, marker.color);
    double r = std::min(marker.pos.width, marker.pos.height) / 2.0;
    cairo_arc(cr, marker.pos.x + marker.pos.width / 2.0, marker.pos.y + marker.pos.height / 2.0, r,
              0, 2 * M_PI);
    if (marker.marker_type == litehtml::list_style_type_circle) {
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
    } else {
      cairo_fill(cr);
    }
    cairo_restore(cr);
  }

  void load_image(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, bool) override {
    m_host.image(imageUrl(src ? src : "", baseurl ? baseurl : ""));
  }

  void get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl,
                      litehtml::size& sz) override {
    cairo_surface_t* s = m_host.image(imageUrl(src ? src : "", baseurl ? baseurl : ""));
    if (s) {
      sz.width = cairo_image_surface_get_width(s);
      sz.height = cairo_image_surface_get_height(s);
    } else {
      sz.width = sz.height = 0;
    }
  }

  void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) override {
    if (covered(bg.clip_box)) return;
    auto* cr = reinterpret_cast<cairo_t*>(hdc);
    cairo_save(cr);
    applyClip(cr);
    roundedRect(cr, bg.clip_box, bg.border_radius);
    cairo_clip(cr);
    if (bg.color.alpha) {
      setColor(cr, bg.color);
      cairo_paint(cr);
    }
    if (!bg.image.empty()) {
      cairo_surface_t* img = m_host.image(imageUrl(bg.image, bg.baseurl));
      if (img) {
        int iw = cairo_image_surface_get_width(img), ih = cairo_image_surface_get_height(img);
        double sx =
            bg.image_size.width > 0 && iw ? static_cast<double>(bg.image_size.width) / iw : 1;
        double sy =
            bg.image_size.height > 0 && ih ? static_cast<double>(bg.image_size.height) / ih : 1;
        cairo_translate(cr, bg.position_x, bg.position_y);
        cairo_scale(cr, sx, sy);
        cairo_pattern_t* p = cairo_pattern_create_for_surface(img);
        if (bg.repeat != litehtml::background_repeat_no_repeat)
          cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
        cairo_set_source(cr, p);
        if (bg.repeat == litehtml::background_repeat_no_repeat)
          cairo_rectangle(cr, 0, 0, iw, ih);
        else
          cairo_rectangle(cr, -1e5, -1e5, 2e5, 2e5);
        cairo_fill(cr);
        cairo_pattern_destroy(p);
      }
    }
    cairo_restore(cr);
  }

  void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& b, const litehtml::position& p,
                    bool) override {
    if (covered(p)) return;
    auto* cr = reinterpret_cast<cairo_t*>(hdc);
    cairo_save(cr);
    applyClip(cr);
    auto side = [&](const litehtml::border& bd, double x, double y, double w, double h) {
      if (bd.width <= 0 || bd.style == litehtml::border_style_none ||
          bd.style == litehtml::border_style_hidden)
        return;
      setColor(cr, bd.color);
      cairo_rectangle(cr, x, y, w, h);
      cairo_fill(cr);
    };
    side(b.top, p.x, p.y, p.width, b.top.width);
    side(b.bottom, p.x, p.bottom() - b.bottom.width, p.width, b.bottom.width);
    side(b.left, p.x, p.y, b.left.width, p.height);
    side(b.right, p.right() - b.right.width, p.y, b.right.width, p.height);
    cairo_restore(cr);
  }

  void set_caption(const litehtml::tchar_t* caption) override {
    m_host.setCaption(caption ? caption : "");
  }
  void set_base_url(const litehtml::tchar_t* url) override {
    if (url && *url) baseUrl = resolveUrl(baseUrl, url);
  }
  void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
  void on_anchor_click(const litehtml::tchar_t*, const litehtml::element::ptr&) override {}
  void set_cursor(const litehtml::tchar_t*) override {}

  void transform_text(litehtml::tstring& text, litehtml::text_transform tt) override {
    gchar* out = nullptr;
    if (tt == litehtml::text_transform_uppercase) out = g_utf8_strup(text.c_str(), -1);
    if (tt == litehtml::text_transform_lowercase) out = g_utf8_strdown(text.c_str(), -1);
    if (tt == litehtml::text_transform_capitalize && !text.empty()) {
      gunichar c = g_utf8_get_char_validated(text.c_str(), -1);
      if (c != static_cast<gunichar>(-1) && c != static_cast<gunichar>(-2)) {
        char buf[8];
        int n = g_unichar_to_utf8(g_unichar_toupper(c), buf);
        text = std::string(buf, n) + text.substr(g_utf8_next_char(text.c_str()) - text.c_str());
      }
    }
    if (out) {
      text = out;
      g_free(out);
    }
  }

  // Sheets reach the document inline; links are never followed here.
  void import_css(litehtml::tstring& text, const litehtml::tstring&, litehtml::tstring&) override {
    text.clear();
  }

  void set_clip(const litehtml::position& pos, const litehtml::border_radiuses& r, bool,
                bool) override {
    m_clips.emplace_back(pos, r);
  }
  void del_clip() override {
    if (!m_clips.empty()) m_clips.pop_back();
  }

  int viewportWidth() const { return m_width; }

  void get_client_rect(litehtml::position& client) const override {
    client = litehtml::position(0, 0, m_width, m_height);
  }

  std::shared_ptr<litehtml::element>
  create_element(const litehtml::tchar_t* tag, const litehtml::string_map&,
                 const std::shared_ptr<litehtml::document>& doc) override;

  // The foreground of an element (its video picture), inside the clips.
  void drawForeground(cairo_t* cr, uint32_t uid, const litehtml::position& content) {
    // A foreground leaves the context as it found it: only clips of our
    // own need a saved state (a save allocates one at every frame).
    const bool clipped = !m_clips.empty();
    bool cut = false;
    if (clipped) {
      cairo_save(cr);
      applyClip(cr);
      for (const auto& c : m_clips) {
        const litehtml::border_radiuses& r = c.second;
        cut = cut || r.top_left_x || r.top_left_y || r.top_right_x || r.top_right_y ||
              r.bottom_left_x || r.bottom_left_y || r.bottom_right_x || r.bottom_right_y ||
              content.x < c.first.x || content.y < c.first.y || content.right() > c.first.right() ||
              content.bottom() > c.first.bottom();
      }
    }
    m_host.drawForeground(uid, cr, content.x, content.y, content.width, content.height, cut);
    if (clipped) cairo_restore(cr);
    if (uid == m_coverUid) m_coverUid = 0; // what follows lies over the picture
  }
  // The whole region being drawn lies under element `uid`'s opaque picture:
  // until that foreground is painted, nothing else is (it would be covered).
  void setCover(uint32_t uid) { m_coverUid = uid; }
  bool covered(const litehtml::position&) const { return m_coverUid != 0; }

  void get_media_features(litehtml::media_features& media) const override {
    media.type = litehtml::media_type_screen;
    media.width = m_width;
    media.height = m_height;
    int sw = 0, sh = 0;
    m_host.screenSize(sw, sh);
    media.device_width = sw;
    media.device_height = sh;
    media.color = 8;
    media.monochrome = 0;
    media.color_index = 256;
    media.resolution = 96;
  }

  void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override {
    language = "en";
    culture.clear();
  }

private:
  // A text shaped in a font, kept for the layouts and draws that follow (a
  // document rebuilt for each change measures the same words again, and a
  // scroll draws them again).
  struct Shaped {
    PangoLayout* layout = nullptr;
    int width = 0, baseline = 0;
  };
  const Shaped& shaped(const Font* f, const char* text) {
    std::string key = f->key;
    key += '\0';
    key += text;
    auto it = m_shaped.find(key);
    if (it != m_shaped.end()) return it->second;
    if (m_shaped.size() >= kShapedTexts) forgetTexts();
    Shaped t;
    t.layout = pango_layout_new(m_pango);
    pango_layout_set_font_description(t.layout, f->desc);
    pango_layout_set_text(t.layout, text, -1);
    int h = 0;
    pango_layout_get_pixel_size(t.layout, &t.width, &h);
    t.baseline = PANGO_PIXELS(pango_layout_get_baseline(t.layout));
    return m_shaped.emplace(std::move(key), t).first->second;
  }
  void forgetTexts() {
    for (auto& t : m_shaped)
      g_object_unref(t.second.layout);
    m_shaped.clear();
  }
  static constexpr size_t kShapedTexts = 20000;
  std::unordered_map<std::string, Shaped> m_shaped;

  static void setColor(cairo_t* cr, const litehtml::web_color& c) {
    cairo_set_source_rgba(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0);
  }

  static void roundedRect(cairo_t* cr, const litehtml::position& p,
                          const litehtml::border_radiuses& r) {
    if (!r.top_left_x && !r.top_right_x && !r.bottom_left_x && !r.bottom_right_x) {
      cairo_rectangle(cr, p.x, p.y, p.width, p.height);
      return;
    }
    double x = p.x, y = p.y, w = p.width, h = p.height;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r.top_right_x, y + r.top_right_x, r.top_right_x, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r.bottom_right_x, y + h - r.bottom_right_x, r.bottom_right_x, 0,
              M_PI / 2);
    cairo_arc(cr, x + r.bottom_left_x, y + h - r.bottom_left_x, r.bottom_left_x, M_PI / 2, M_PI);
    cairo_arc(cr, x + r.top_left_x, y + r.top_left_x, r.top_left_x, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
  }

  std::string imageUrl(const std::string& src, const std::string& base) const {
    std::string url = resolveUrl(base.empty() ? baseUrl : base, src);
    if (m_ink && isIconAddress(url))
      url = withIconColor(url, static_cast<uint32_t>(m_ink->red) << 16 |
                                   static_cast<uint32_t>(m_ink->green) << 8 | m_ink->blue);
    return url;
  }

  void applyClip(cairo_t* cr) {
    for (auto& c : m_clips) {
      roundedRect(cr, c.first, c.second);
      cairo_clip(cr);
    }
  }

  RendererHost& m_host;
  PangoFontMap* m_fontMap = nullptr;
  PangoContext* m_pango = nullptr;
  int m_width = 0, m_height = 0;
  std::vector<std::pair<litehtml::position, litehtml::border_radiuses>> m_clips;
  uint32_t m_coverUid = 0;
  const litehtml::web_color* m_ink = nullptr;
  unsigned m_epoch = 1;
};

// What the engine's own element kinds add to the layout engine's.
class EngineElement {
public:
  virtual ~EngineElement() = default;
  // As a scroll container (overflow auto or scroll): its uid, else 0.
  virtual uint32_t scrollUid() = 0;
  // behavior: fill (Behavior.h): takes the height (in a row: the width)
  // its parent leaves; true when that changed (the document is laid out
  // again).
  virtual bool fillRest() = 0;
  // Its subtree changed: its next layout is made anew (not taken from the
  // last one).
  virtual void touch() = 0;
  // extentOf(itself, 0), kept while its layout stands.
  virtual int extent() = 0;
};

// No float placed so far in the block that holds the element's floats: the
// element's lines do not depend on where it stands.
bool noFloatsAround(const litehtml::element& el) {
  struct Floats : litehtml::html_tag {
    static bool none(const litehtml::html_tag& t) {
      return (t.*(&Floats::m_floats_left)).empty() && (t.*(&Floats::m_floats_right)).empty();
    }
  };
  litehtml::element::ptr p = el.parent();
  while (p && !p->is_floats_holder())
    p = p->parent();
  auto* holder = p ? dynamic_cast<litehtml::html_tag*>(p.get()) : nullptr;
  return holder && Floats::none(*holder);
}

bool hasBehavior(const litehtml::element& el, const char* name) {
  const char* v = el.get_style_property("behavior", false, nullptr);
  if (!v) return false;
  const size_t n = std::strlen(name);
  for (const char* p = v; (p = std::strstr(p, name)) != nullptr; p += n) {
    const bool start = p == v || std::strchr(" \t,", p[-1]);
    const bool end = p[n] == 0 || std::strchr(" \t,", p[n]);
    if (start && end) return true;
  }
  return false;
}

bool inRow(const litehtml::element& el) {
  return el.get_float() != litehtml::float_none ||
         el.get_display() == litehtml::display_inline_block;
}

bool isScrollOverflow(litehtml::overflow o) {
  return o == litehtml::overflow_auto || o == litehtml::overflow_scroll;
}

// How far below an element's content top its descendants reach (those
// inside a clipping descendant count by that descendant's box only).
int extentOf(const litehtml::element& el, int dy) {
  int best = 0;
  for (int i = 0, n = static_cast<int>(el.get_children_count()); i < n; ++i) {
    litehtml::element::ptr c = el.get_child(i);
    if (!c || !c->is_visible()) continue;
    best = std::max(best, dy + c->bottom());
    if (c->get_overflow() != litehtml::overflow_visible) continue;
    // A long log's lines are each measured once a layout of theirs.
    if (auto* e = dynamic_cast<EngineElement*>(c.get()))
      best = std::max(best, dy + c->get_position().y + e->extent());
    else
      best = std::max(best, extentOf(*c, dy + c->get_position().y));
  }
  return best;
}

// The height of the padding box a scroll container's content needs.
int scrollHeightOf(litehtml::element& el) {
  const litehtml::margins pad = el.get_paddings();
  return std::max(el.get_position().height, extentOf(el, 0)) + pad.top + pad.bottom;
}

// Elements that may carry a foreground: after their own background the
// container paints it, so that their children stack over it. As scroll
// containers they draw and hit-test their children moved up by their
// offset, inside their padding box, and draw their scrollbar over them.
template <class Base> class WithForeground final : public Base, public EngineElement {
public:
  WithForeground(const std::shared_ptr<litehtml::document>& doc, Container& container)
      : Base(doc), m_container(container) {}

  uint32_t scrollUid() override {
    if (!isScrollOverflow(this->m_overflow)) return 0;
    return uid();
  }

  // The last layout again when the element and what it depends on are as
  // they were; else laid out anew.
  int render(int x, int y, int maxWidth, bool secondPass) override {
    if (reuse(x, y, maxWidth, secondPass)) return m_kept.width;
    Kept k;
    k.epoch = m_container.epoch();
    k.x = x, k.y = y, k.maxWidth = maxWidth, k.secondPass = secondPass;
    k.inWidth = this->m_pos.width, k.inHeight = this->m_pos.height;
    m_escaped = false;
    k.width = renderAnew(x, y, maxWidth, secondPass);
    k.escaped = m_escaped;
    k.pos = this->m_pos;
    k.margins = this->m_margins, k.padding = this->m_padding, k.borders = this->m_borders;
    k.valid = true;
    m_kept = k;
    m_touched = false;
    return k.width;
  }

  void touch() override { m_touched = true; }

  // Positioned elements are gathered anew after each layout, into the
  // blocks they are placed against: under one whose layout stands and that
  // held none (absolute or fixed) last time, there are none to gather.
  bool fetch_positioned() override {
    if (m_reused && m_positionedKnown && !m_positionedInside) return false;
    m_positionedInside = Base::fetch_positioned();
    m_positionedKnown = true;
    return m_positionedInside;
  }

  int extent() override {
    if (m_extent < 0) m_extent = extentOf(*this, 0);
    return m_extent;
  }

  void add_float(const litehtml::element::ptr& el, int x, int y) override {
    // Passed on to the block that holds it: this layout depends on that
    // block's floats.
    if (!this->is_floats_holder()) m_escaped = true;
    Base::add_float(el, x, y);
  }

  // max-height, which the layout engine leaves out where the height is a
  // percentage or a length of its own.
  int renderAnew(int x, int y, int maxWidth, bool secondPass) {
    m_reach.clear(); // laid out anew
    m_extent = -1;
    m_reused = false;
    const int width = Base::render(x, y, maxWidth, secondPass);
    const litehtml::css_length& limit = this->m_css_max_height;
    if (limit.is_predefined()) return width;
    int most = 0;
    if (limit.units() == litehtml::css_units_percentage) {
      litehtml::element::ptr parent = this->parent();
      int ph = 0;
      if (!parent || !parent->get_predefined_height(ph)) return width;
      most = limit.calc_percent(ph);
    } else {
      litehtml::css_length l = limit;
      most = this->get_document()->cvt_units(l, this->get_font_size());
    }
    if (this->m_pos.height > most) this->m_pos.height = std::max(0, most);
    return width;
  }

  bool fillRest() override {
    litehtml::element::ptr parent = this->parent();
    if (!parent) return false;
    const bool row = inRow(*this);
    // What the parent has room for, less its other children in the same
    // direction (in a row: those beside it; in a column: the blocks).
    int room = row ? parent->get_position().width : parent->get_position().height;
    int ph = 0;
    if (!row && !parent->get_predefined_height(ph)) return false; // its height is its content's
    for (int i = 0, n = static_cast<int>(parent->get_children_count()); i < n; ++i) {
      litehtml::element::ptr c = parent->get_child(i);
      if (!c || c.get() == this || !c->is_visible() || c->is_positioned()) continue;
      if (row && inRow(*c)) room -= c->width();
      const litehtml::style_display d = c->get_display();
      if (!row && c->get_float() == litehtml::float_none &&
          (d == litehtml::display_block || d == litehtml::display_table ||
           d == litehtml::display_list_item))
        room -= c->height();
    }
    const int own = row ? this->width() - this->m_pos.width : this->height() - this->m_pos.height;
    const int want = std::max(0, room - own);
    litehtml::css_length& len = row ? this->m_css_width : this->m_css_height;
    if (len.units() == litehtml::css_units_px && static_cast<int>(len.val()) == want &&
        (row ? this->m_pos.width : this->m_pos.height) == want)
      return false;
    len.set_value(static_cast<float>(want), litehtml::css_units_px);
    return true;
  }

  void draw_children(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip,
                     litehtml::draw_flag flag, int zindex) override {
    const uint32_t id = scrollUid();
    if (!id) {
      Base::draw_children(hdc, x, y, clip, flag, zindex);
      return;
    }
    litehtml::position box = this->m_pos;
    box.x += x;
    box.y += y;
    box += this->m_padding;
    // The clip stays on the padding box while the children move: the
    // layout engine's own clip (which would move with them) is left out.
    m_container.set_clip(box, litehtml::border_radiuses(), true, true);
    const litehtml::overflow own = this->m_overflow;
    this->m_overflow = litehtml::overflow_visible;
    const int top = m_container.scrollTop(id);
    const litehtml::style_display d = this->get_display();
    if (flag == litehtml::draw_positioned || d == litehtml::display_table ||
        d == litehtml::display_inline_table)
      Base::draw_children(hdc, x, y - top, clip, flag, zindex);
    else
      drawInSight(hdc, x, y - top, clip, flag, zindex, box);
    this->m_overflow = own;
    m_container.del_clip();
    if (flag == litehtml::draw_inlines) {
      ScrollMetrics m;
      m.x = box.x, m.y = box.y, m.width = box.width, m.height = box.height;
      m.top = m_container.scrollTop(id);
      m.clientHeight = box.height;
      m.scrollHeight = m_container.scrollHeight(id);
      m_container.drawScrollBar(reinterpret_cast<cairo_t*>(hdc), m);
    }
  }

  // The layout engine's drawing of a box's children in flow, passing over
  // those (a chat's lines scrolled away) that lie wholly outside what the
  // container shows: a long log costs what shows of it.
  void drawInSight(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip,
                   litehtml::draw_flag flag, int zindex, const litehtml::position& sight) {
    litehtml::position pos = this->m_pos;
    pos.x += x;
    pos.y += y;
    if (m_reach.size() != this->m_children.size()) {
      // How far down each child's content reaches, once a layout.
      m_reach.clear();
      for (const litehtml::element::ptr& el : this->m_children) {
        auto* e = dynamic_cast<EngineElement*>(el.get());
        m_reach.push_back(
            std::max(el->bottom(), el->get_position().y + (e ? e->extent() : extentOf(*el, 0))));
      }
    }
    size_t i = 0;
    for (const litehtml::element::ptr& el : this->m_children) {
      const int reach = m_reach[i++];
      if (!el->is_visible()) continue;
      // Out of sight, and nothing it holds reaches into sight.
      if (pos.y + el->top() > sight.bottom() || pos.y + reach < sight.top()) continue;
      bool inner = true;
      const bool inFlow = el->get_float() == litehtml::float_none && !el->is_positioned();
      switch (flag) {
      case litehtml::draw_block:
        if (!el->is_inline_box() && inFlow) el->draw(hdc, pos.x, pos.y, clip);
        break;
      case litehtml::draw_floats:
        if (el->get_float() != litehtml::float_none && !el->is_positioned()) {
          el->draw(hdc, pos.x, pos.y, clip);
          el->draw_stacking_context(hdc, pos.x, pos.y, clip, false);
          inner = false;
        }
        break;
      case litehtml::draw_inlines:
        if (el->is_inline_box() && inFlow) {
          el->draw(hdc, pos.x, pos.y, clip);
          if (el->get_display() == litehtml::display_inline_block) {
            el->draw_stacking_context(hdc, pos.x, pos.y, clip, false);
            inner = false;
          }
        }
        break;
      default:
        break;
      }
      if (inner && inFlow && el->get_display() != litehtml::display_inline_block)
        el->draw_children(hdc, pos.x, pos.y, clip, flag, zindex);
    }
  }

  litehtml::element::ptr get_child_by_point(int x, int y, int clientX, int clientY,
                                            litehtml::draw_flag flag, int zindex) override {
    const uint32_t id = scrollUid();
    if (!id) return Base::get_child_by_point(x, y, clientX, clientY, flag, zindex);
    litehtml::position box = this->m_pos;
    box += this->m_padding;
    if (!box.is_point_inside(x, y)) return nullptr; // scrolled out of sight
    // The layout engine's own test (against the box, moved with the point)
    // is left out.
    const litehtml::overflow own = this->m_overflow;
    this->m_overflow = litehtml::overflow_visible;
    litehtml::element::ptr hit =
        Base::get_child_by_point(x, y + m_container.scrollTop(id), clientX, clientY, flag, zindex);
    this->m_overflow = own;
    return hit;
  }

  void draw_background(litehtml::uint_ptr hdc, int x, int y,
                       const litehtml::position* clip) override {
    const litehtml::style_display d = this->get_display();
    if (clip && d != litehtml::display_inline && d != litehtml::display_table_row) {
      // Nothing of it to paint here (nor its foreground, inside it).
      litehtml::position border = this->m_pos;
      border.x += x;
      border.y += y;
      border += this->m_padding;
      border += this->m_borders;
      if (!border.does_intersect(clip)) return;
    }
    {
      Container::Ink ink(m_container, this->get_color("color", true));
      Base::draw_background(hdc, x, y, clip);
    }
    if (d == litehtml::display_inline || d == litehtml::display_inline_text ||
        this->get_visibility() != litehtml::visibility_visible)
      return;
    if (!uid()) return;
    litehtml::position content = this->m_pos;
    content.x += x;
    content.y += y;
    if (clip && !content.does_intersect(clip)) return;
    m_container.drawForeground(reinterpret_cast<cairo_t*>(hdc), m_uid, content);
  }

private:
  // What a layout was made from and what it gave: the box and its edges as
  // the element's own layout left them (its parent moves it afterwards, and
  // does so again).
  struct Kept {
    bool valid = false;
    unsigned epoch = 0;
    int x = 0, y = 0, maxWidth = 0, inWidth = 0, inHeight = 0;
    bool secondPass = false;
    bool escaped = false; // a float inside went to the block around
    litehtml::position pos;
    litehtml::margins margins, padding, borders;
    int width = 0;
  };

  // The parent lays the element out where and as it did, and nothing in it
  // changed: the last layout stands, moved down or up with it. Blocks only
  // (tables place their cells after laying them out); one whose lines flow
  // around floats outside it only while there are none.
  bool reuse(int x, int y, int maxWidth, bool secondPass) {
    const Kept& k = m_kept;
    if (!k.valid || m_touched || k.epoch != m_container.epoch()) return false;
    if (k.x != x || k.maxWidth != maxWidth || k.secondPass != secondPass ||
        k.inWidth != this->m_pos.width || k.inHeight != this->m_pos.height)
      return false;
    const litehtml::style_display d = this->get_display();
    if (d != litehtml::display_block && d != litehtml::display_inline_block &&
        d != litehtml::display_list_item)
      return false;
    if (!this->is_floats_holder() && (k.escaped || !noFloatsAround(*this))) return false;
    this->m_pos = k.pos;
    this->m_pos.y += y - k.y;
    this->m_margins = k.margins, this->m_padding = k.padding, this->m_borders = k.borders;
    m_reused = true;
    return true;
  }

  uint32_t uid() {
    if (!m_uid) {
      const char* v = this->get_attr(UidAttr);
      m_uid = v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 10)) : 0;
    }
    return m_uid;
  }

  Container& m_container;
  uint32_t m_uid = 0;
  std::vector<int> m_reach; // by child: how far down its content reaches
  Kept m_kept;
  int m_extent = -1; // extentOf(*this, 0) as last laid out, -1 unknown
  bool m_touched = false;
  bool m_reused = false; // the last layout taken again
  bool m_positionedKnown = false, m_positionedInside = false;
  bool m_escaped = false;
};

// An image that draws a symbolic icon in its own text colour.
class InkedImage final : public litehtml::el_image {
public:
  InkedImage(const std::shared_ptr<litehtml::document>& doc, Container& container)
      : el_image(doc), m_container(container) {}
  void draw(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip) override {
    Container::Ink ink(m_container, get_color("color", true));
    el_image::draw(hdc, x, y, clip);
  }

private:
  Container& m_container;
};

std::shared_ptr<litehtml::element>
Container::create_element(const litehtml::tchar_t* tag, const litehtml::string_map&,
                          const std::shared_ptr<litehtml::document>& doc) {
  if (!tag) return nullptr;
  if (std::strcmp(tag, "div") == 0)
    return std::make_shared<WithForeground<litehtml::el_div>>(doc, *this);
  if (std::strcmp(tag, "img") == 0) return std::make_shared<InkedImage>(doc, *this);
  // The layout engine's own element kinds stay its own.
  static const char* const own[] = {"br",   "p",      "img",  "table", "td",    "th",
                                    "link", "title",  "a",    "tr",    "style", "base",
                                    "body", "script", "font", "html",  "head",  "meta"};
  for (const char* o : own)
    if (std::strcmp(tag, o) == 0) return nullptr;
  return std::make_shared<WithForeground<litehtml::html_tag>>(doc, *this);
}

// The layout engine's selector parser accepts much that is no selector:
// catch the plain mistakes before it.
bool plausibleSelector(const std::string& s) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  if (a == std::string::npos) return false;
  if (s.find("##") != std::string::npos || s.find("..") != std::string::npos) return false;
  if (std::strchr(">+~,", s[b]) || std::strchr(">+~,", s[a])) return false;
  int square = 0, round = 0;
  for (char c : s) {
    square += c == '[' ? 1 : c == ']' ? -1 : 0;
    round += c == '(' ? 1 : c == ')' ? -1 : 0;
    if (square < 0 || round < 0) return false;
  }
  return square == 0 && round == 0;
}

uint32_t uidOf(const litehtml::element::ptr& el) {
  if (!el) return 0;
  const char* v = el->get_attr(UidAttr);
  return v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 10)) : 0;
}

class LitehtmlRenderer final : public Renderer {
public:
  explicit LitehtmlRenderer(RendererHost& host) : m_container(host) {
    m_context.load_master_stylesheet(kMasterCss);
  }

  void setDocument(const std::string& html, const std::string& baseUrl) override {
    // The old tree's elements go before their document.
    m_painted.clear();
    m_damage.clear();
    m_damageAll = true;
    m_byUid.clear();
    m_container.baseUrl = baseUrl;
    m_over.reset();
    m_pressed.reset();
    m_doc = litehtml::document::createFromUTF8(html.c_str(), &m_container, &m_context);
    if (m_doc && m_doc->root()) index(m_doc->root());
    m_laidOut = false;
    m_reachKnown = false;
    m_listed = false;
    m_container.newEpoch();
    // Offsets of elements that left the document go with them.
    for (auto it = m_container.scroll.begin(); it != m_container.scroll.end();)
      it = it->first && !m_byUid.count(it->first) ? m_container.scroll.erase(it) : std::next(it);
  }

  bool hasDocument() const override { return m_doc != nullptr; }

  void layout(int width, int height) override {
    if (!m_doc) return;
    if (width != m_viewWidth || height != m_viewHeight) m_container.newEpoch(), m_damageAll = true;
    m_viewWidth = width;
    m_container.setViewport(width, height);
    if (m_doc->media_changed()) m_container.newEpoch(), m_listed = false, m_damageAll = true;
    m_doc->render(width);
    // Fill elements take what their parents leave, outer ones first (an
    // inner one's room comes from them): laid out again while any changed.
    if (!m_listed) list();
    std::vector<std::pair<uint32_t, EngineElement*>> fills;
    for (uint32_t uid : m_fills) {
      litehtml::element::ptr el = find(uid);
      auto* e = el ? dynamic_cast<EngineElement*>(el.get()) : nullptr;
      if (e && el->is_visible()) fills.emplace_back(uid, e);
    }
    for (size_t pass = 0; pass < fills.size() + 1 && !fills.empty(); ++pass) {
      bool changed = false;
      for (auto& f : fills)
        changed = f.second->fillRest() || changed;
      if (!changed) break;
      m_container.newEpoch(); // the sizes given change what is inside them
      m_doc->render(width);
    }
    m_laidOut = true;
    m_viewHeight = height;
    settleScrolls();
    notePainted();
  }

  bool takeDamage(std::vector<Area>& out) override {
    out.clear();
    const bool known = !m_damageAll;
    if (known) out.swap(m_damage);
    m_damage.clear();
    m_damageAll = false;
    return known;
  }

  void draw(cairo_t* cr, int x, int y, int width, int height) override {
    if (!m_doc) {
      m_container.setCover(0);
      return;
    }
    litehtml::position clip(x, y, width, height);
    m_doc->draw(reinterpret_cast<litehtml::uint_ptr>(cr), 0, -m_container.scrollTop(0), &clip);
    ScrollMetrics doc;
    if (scrollMetrics(0, doc)) m_container.drawScrollBar(cr, doc);
    m_container.setCover(0); // one draw only
  }

  bool scrollMetrics(uint32_t uid, ScrollMetrics& out) override {
    if (!m_doc || !m_laidOut) return false;
    // Elements that do not scroll (and the document while it fits) answer
    // their padding box, false.
    if (uid == 0) {
      litehtml::element::ptr root = m_doc->root();
      out = ScrollMetrics();
      out.width = m_container.viewportWidth();
      out.height = out.clientHeight = m_viewHeight;
      out.scrollHeight = std::max(m_doc->height(), m_viewHeight);
      if (!root || root->get_overflow() == litehtml::overflow_hidden) return false;
      if (m_doc->height() <= m_viewHeight) return false;
      out.top = m_container.scrollTop(0);
      return true;
    }
    litehtml::element::ptr el = find(uid);
    if (!el || !shown(el)) return false;
    litehtml::position p = el->get_placement();
    p.y -= scrolledBy(el);
    p += el->get_paddings();
    out = ScrollMetrics();
    out.x = p.x, out.y = p.y, out.width = p.width, out.height = p.height;
    out.clientHeight = out.scrollHeight = p.height;
    auto* host = dynamic_cast<EngineElement*>(el.get());
    if (!host || host->scrollUid() != uid) return false;
    out.scrollHeight = m_container.scrollHeight(uid);
    out.top = m_container.scrollTop(uid);
    return true;
  }

  bool setScrollTop(uint32_t uid, int top) override {
    ScrollMetrics m;
    if (!scrollMetrics(uid, m)) return false;
    top = std::max(0, std::min(top, m.maxTop()));
    Container::ScrollState& st = m_container.scroll[uid];
    st.known = true;
    const bool moved = st.top != top;
    st.top = top;
    // At its end only once scrolled there: a container whose content fits
    // is at its top (a list filled from empty starts at its first row).
    st.atEnd = top > 0 && top >= m.maxTop();
    return moved;
  }

  std::vector<uint32_t> scrollers() override {
    std::vector<uint32_t> out;
    ScrollMetrics m;
    if (scrollMetrics(0, m)) out.push_back(0);
    for (uint32_t uid : m_scrollers)
      if (scrollMetrics(uid, m)) out.push_back(uid);
    return out;
  }

  bool minimumSize(int& width, int& height) override {
    width = height = 0;
    litehtml::element::ptr root = m_doc ? m_doc->root() : nullptr;
    if (!root) return false;
    for (auto [name, out] :
         {std::pair<const char*, int*>{"min-width", &width}, {"min-height", &height}}) {
      const char* v = root->get_style_property(name, false, nullptr);
      if (!v) continue;
      litehtml::css_length len;
      len.fromString(v, "none", 0);
      if (len.is_predefined() || len.units() == litehtml::css_units_percentage) continue;
      *out = std::max(0, m_doc->cvt_units(len, root->get_font_size()));
    }
    return width > 0 || height > 0;
  }

  std::vector<uint32_t> takeMoved() override {
    std::vector<uint32_t> out;
    out.swap(m_moved);
    return out;
  }

  void setCover(uint32_t uid, int, int, int, int) override { m_container.setCover(uid); }

  std::vector<uint32_t> select(uint32_t scope, const std::string& selector, bool all,
                               bool& valid) override {
    std::vector<uint32_t> out;
    valid = false;
    if (!m_doc) return out;
    litehtml::css_selector sel(nullptr, "");
    if (!plausibleSelector(selector) || !sel.parse(selector)) return out;
    valid = true;
    sel.calc_specificity();
    litehtml::element::ptr root = scope ? find(scope) : m_doc->root();
    if (!root) return out;
    if (all) {
      for (auto& el : root->select_all(sel)) {
        uint32_t uid = uidOf(el);
        if (uid) out.push_back(uid);
      }
    } else if (auto el = root->select_one(sel)) {
      if (uint32_t uid = uidOf(el)) out.push_back(uid);
    }
    return out;
  }

  std::string style(uint32_t uid, const std::string& property) override {
    litehtml::element::ptr el = find(uid);
    if (!el) return std::string();
    const char* v = el->get_style_property(property.c_str(), false, nullptr);
    return v ? v : "";
  }

  bool box(uint32_t uid, int& x, int& y, int& width, int& height) override {
    litehtml::element::ptr el = find(uid);
    if (!el || !m_laidOut) return false;
    litehtml::position p = el->get_placement();
    x = p.x, y = p.y - scrolledBy(el), width = p.width, height = p.height;
    return true;
  }

  bool textBox(uint32_t uid, TextBox& out) override {
    litehtml::element::ptr el = find(uid);
    if (!el || !m_laidOut) return false;
    // The placement is the content box; paddings and borders lie around it.
    litehtml::position p = el->get_placement();
    p.y -= scrolledBy(el);
    visiblePart(el, out);
    litehtml::margins pad = el->get_paddings(), bd = el->get_borders();
    out.x = p.x, out.y = p.y, out.width = p.width, out.height = p.height;
    out.borderX = p.x - pad.left - bd.left;
    out.borderY = p.y - pad.top - bd.top;
    out.borderWidth = p.width + pad.left + pad.right + bd.left + bd.right;
    out.borderHeight = p.height + pad.top + pad.bottom + bd.top + bd.bottom;
    auto* font = reinterpret_cast<Font*>(el->get_font());
    out.font.clear();
    if (font && font->desc) {
      char* text = pango_font_description_to_string(font->desc);
      out.font = text;
      g_free(text);
    }
    litehtml::web_color c = el->get_color("color", true, litehtml::web_color(0, 0, 0));
    out.color = (static_cast<uint32_t>(c.alpha) << 24) | (static_cast<uint32_t>(c.red) << 16) |
                (static_cast<uint32_t>(c.green) << 8) | c.blue;
    return true;
  }

  uint32_t elementAt(int x, int y) override {
    if (!m_doc || !m_doc->root()) return 0;
    y += m_container.scrollTop(0);
    litehtml::element::ptr el = m_doc->root()->get_element_by_point(x, y, x, y);
    while (el && !uidOf(el))
      el = el->parent();
    return uidOf(el);
  }

  std::string resolve(const std::string& url) const override {
    return resolveUrl(m_container.baseUrl, url);
  }

  bool hover(uint32_t uid) override {
    return moveState(m_over, uid, &litehtml::element::on_mouse_over,
                     &litehtml::element::on_mouse_leave);
  }

  bool press(uint32_t uid) override {
    return moveState(m_pressed, uid, &litehtml::element::on_lbutton_down,
                     &litehtml::element::on_lbutton_up);
  }

  std::string cursor(uint32_t uid) override {
    litehtml::element::ptr el = uid ? find(uid) : nullptr;
    const char* c = el ? el->get_cursor() : nullptr;
    if (!c || std::strcmp(c, "auto") == 0 || std::strcmp(c, "none") == 0) return std::string();
    return c;
  }

  bool replaceElement(uint32_t uid, const std::string& html) override {
    litehtml::element::ptr old = find(uid);
    litehtml::element::ptr parent = old ? old->parent() : nullptr;
    if (!parent || !m_doc) return false;
    litehtml::elements_vector made;
    if (!parseFragment(*m_doc, html, made) || made.size() != 1 || uidOf(made[0]) != uid)
      return false;
    litehtml::elements_vector& kids = childrenOf(*parent);
    auto at = std::find(kids.begin(), kids.end(), old);
    if (at == kids.end()) return false;
    const States states = leaving(old);
    *at = made[0];
    made[0]->parent(parent);
    old->parent(nullptr);
    forget(old);
    return placed(parent, made, states);
  }

  bool insertElements(uint32_t parentUid, uint32_t beforeUid, const std::string& html) override {
    litehtml::element::ptr parent = find(parentUid);
    litehtml::element::ptr before = beforeUid ? find(beforeUid) : nullptr;
    if (!parent || !m_doc || (beforeUid && (!before || before->parent() != parent))) return false;
    litehtml::elements_vector made;
    if (!parseFragment(*m_doc, html, made)) return false;
    litehtml::elements_vector& kids = childrenOf(*parent);
    auto at = before ? std::find(kids.begin(), kids.end(), before) : kids.end();
    kids.insert(at, made.begin(), made.end());
    for (auto& el : made)
      el->parent(parent);
    return placed(parent, made, States());
  }

  bool removeElement(uint32_t uid) override {
    litehtml::element::ptr el = find(uid);
    litehtml::element::ptr parent = el ? el->parent() : nullptr;
    if (!parent || !m_doc) return false;
    const States states = leaving(el);
    if (!parent->removeChild(el)) return false;
    forget(el); // its uids stay listed, found no more
    touch(parent);
    if (states.hover || states.press) restyled(); // the states left with it
    return true;
  }

  unsigned sheetReach() override {
    if (!m_doc) return 0;
    if (!m_reachKnown) {
      const SheetReach r = engine::sheetReach(*m_doc, m_context);
      m_reach = (r.siblings ? ReachSiblings : 0) | (r.structure ? ReachStructure : 0);
      m_reachKnown = true;
    }
    return m_reach;
  }

  std::vector<TextRun> textRuns() override {
    std::vector<TextRun> out;
    if (!m_doc || !m_doc->root() || !m_laidOut) return out;
    collectRuns(m_doc->root(), 0, 0, out);
    return out;
  }

private:
  // The pointer's states (:hover, :active) held by elements about to leave
  // the tree: taken off their ancestors too when they do not come back.
  struct States {
    uint32_t hover = 0, press = 0;
  };
  static bool within(litehtml::element::ptr el, const litehtml::element::ptr& root) {
    for (; el; el = el->parent())
      if (el == root) return true;
    return false;
  }
  States leaving(const litehtml::element::ptr& root) {
    States out;
    if (litehtml::element::ptr over = m_over.lock())
      if (within(over, root)) out.hover = uidOf(over), over->on_mouse_leave(), m_over.reset();
    if (litehtml::element::ptr down = m_pressed.lock())
      if (within(down, root)) out.press = uidOf(down), down->on_lbutton_up(), m_pressed.reset();
    return out;
  }

  // New elements in the tree: the states go back to the element of the same
  // uid, they are styled where they stand, and the blocks around them lay
  // out anew. False when the layout engine would have built them otherwise
  // in a whole document (tables get boxes of their own).
  bool placed(const litehtml::element::ptr& parent, const litehtml::elements_vector& made,
              const States& states) {
    for (const auto& el : made)
      index(el);
    if (states.hover)
      if (litehtml::element::ptr el = find(states.hover)) m_over = el, el->on_mouse_over();
    if (states.press)
      if (litehtml::element::ptr el = find(states.press)) m_pressed = el, el->on_lbutton_down();
    for (const auto& el : made)
      styleInPlace(*m_doc, m_context, el);
    // Styled: whether they scroll or fill is known.
    if (m_listed)
      for (const auto& el : made)
        relist(el);
    for (const auto& el : made)
      if (!plain(*el)) return false;
    touch(parent);
    // The states that went without coming back leave styles to update.
    if ((states.hover && !m_over.lock()) || (states.press && !m_pressed.lock())) restyled();
    return true;
  }

  static bool plain(const litehtml::element& el) {
    switch (el.get_display()) {
    case litehtml::display_table:
    case litehtml::display_inline_table:
    case litehtml::display_table_caption:
    case litehtml::display_table_cell:
    case litehtml::display_table_column:
    case litehtml::display_table_column_group:
    case litehtml::display_table_footer_group:
    case litehtml::display_table_header_group:
    case litehtml::display_table_row:
    case litehtml::display_table_row_group:
      return false;
    default:
      break;
    }
    for (size_t i = 0; i < el.get_children_count(); ++i)
      if (!plain(*el.get_child(static_cast<int>(i)))) return false;
    return true;
  }

  // The element and the blocks around it lay out anew.
  static void touch(litehtml::element::ptr el) {
    for (; el; el = el->parent())
      if (auto* e = dynamic_cast<EngineElement*>(el.get())) e->touch();
  }

  void forget(const litehtml::element::ptr& el) {
    if (uint32_t uid = uidOf(el)) {
      auto it = m_byUid.find(uid);
      if (it != m_byUid.end() && it->second.lock() == el) m_byUid.erase(it);
    }
    for (size_t i = 0; i < el->get_children_count(); ++i)
      forget(el->get_child(static_cast<int>(i)));
  }

  void collectRuns(const litehtml::element::ptr& el, uint32_t owner, uint32_t block,
                   std::vector<TextRun>& out) {
    if (!el->is_visible()) return;
    if (uint32_t id = uidOf(el)) {
      const std::string tag = el->get_tagName();
      if (tag == "button" || tag == "input" || tag == "select" || tag == "textarea") return;
      owner = id;
      const litehtml::style_display d = el->get_display();
      if (d != litehtml::display_inline && d != litehtml::display_inline_text) block = id;
    }
    if (dynamic_cast<litehtml::el_text*>(el.get())) {
      TextRun r;
      r.owner = owner, r.block = block;
      litehtml::position p = el->get_placement();
      r.x = p.x, r.y = p.y - scrolledBy(el), r.width = p.width, r.height = p.height;
      r.space = el->is_white_space();
      if (r.space) {
        r.text = " ";
      } else {
        litehtml::tstring t;
        el->get_text(t);
        r.text = t;
      }
      auto* font = reinterpret_cast<Font*>(el->get_font());
      if (font && font->desc) {
        char* text = pango_font_description_to_string(font->desc);
        r.font = text;
        g_free(text);
      }
      if (r.width > 0 && r.height > 0) out.push_back(std::move(r));
      return;
    }
    for (size_t i = 0; i < el->get_children_count(); ++i)
      collectRuns(el->get_child(static_cast<int>(i)), owner, block, out);
  }

  // How far the scroll containers around the element (and the document)
  // move it up.
  int scrolledBy(const litehtml::element::ptr& el) {
    int dy = m_container.scrollTop(0);
    for (litehtml::element::ptr p = el->parent(); p; p = p->parent())
      if (auto* host = dynamic_cast<EngineElement*>(p.get()))
        if (uint32_t id = host->scrollUid()) dy += m_container.scrollTop(id);
    return dy;
  }

  // The part of the viewport the element shows in: inside the padding box
  // of every scroll container around it.
  void visiblePart(const litehtml::element::ptr& el, TextBox& out) {
    int x1 = -(1 << 20), y1 = -(1 << 20), x2 = 1 << 20, y2 = 1 << 20;
    for (litehtml::element::ptr p = el->parent(); p; p = p->parent()) {
      auto* host = dynamic_cast<EngineElement*>(p.get());
      const uint32_t id = host ? host->scrollUid() : 0;
      ScrollMetrics m;
      if (!id || !scrollMetrics(id, m)) continue;
      x1 = std::max(x1, m.x), y1 = std::max(y1, m.y);
      x2 = std::min(x2, m.x + m.width), y2 = std::min(y2, m.y + m.height);
    }
    out.clipX = x1, out.clipY = y1;
    out.clipWidth = std::max(0, x2 - x1), out.clipHeight = std::max(0, y2 - y1);
  }

  static bool shown(litehtml::element::ptr el) {
    for (; el; el = el->parent())
      if (!el->is_visible()) return false;
    return true;
  }

  // After a layout: each container at its end stays there, the others keep
  // their offset as far as their content still reaches.
  // The fill elements and the scroll containers, once the elements or
  // their styles changed.
  void list() {
    m_fills.clear();
    m_scrollers.clear();
    for (auto& entry : m_byUid) {
      litehtml::element::ptr el = entry.second.lock();
      auto* host = el ? dynamic_cast<EngineElement*>(el.get()) : nullptr;
      if (!host) continue;
      if (host->scrollUid() == entry.first) m_scrollers.push_back(entry.first);
      if (hasBehavior(*el, "fill")) m_fills.push_back(entry.first);
    }
    // Uids follow document order: outer ones first.
    std::sort(m_scrollers.begin(), m_scrollers.end());
    std::sort(m_fills.begin(), m_fills.end());
    m_listed = true;
  }

  // The new elements of a subtree in the lists (a restyled one may have
  // left them).
  void relist(const litehtml::element::ptr& el) {
    if (uint32_t uid = uidOf(el)) {
      auto* host = dynamic_cast<EngineElement*>(el.get());
      for (auto [list, in] :
           {std::pair<std::vector<uint32_t>*, bool>{&m_scrollers, host && host->scrollUid() == uid},
            {&m_fills, host && hasBehavior(*el, "fill")}}) {
        auto at = std::lower_bound(list->begin(), list->end(), uid);
        const bool there = at != list->end() && *at == uid;
        if (in && !there) list->insert(at, uid);
        if (!in && there) list->erase(at);
      }
    }
    for (size_t i = 0; i < el->get_children_count(); ++i)
      relist(el->get_child(static_cast<int>(i)));
  }

  void settleScrolls() {
    if (!m_listed) list();
    std::vector<uint32_t> all{0};
    all.insert(all.end(), m_scrollers.begin(), m_scrollers.end());
    // Their content's heights, once a layout (a scroll changes none).
    for (uint32_t uid : m_scrollers)
      if (litehtml::element::ptr el = find(uid))
        m_container.scroll[uid].height = scrollHeightOf(*el);
    for (uint32_t uid : all) {
      ScrollMetrics m;
      const bool scrolls = scrollMetrics(uid, m);
      auto it = m_container.scroll.find(uid);
      if (it == m_container.scroll.end() && !scrolls && uid != 0) continue;
      Container::ScrollState& st = m_container.scroll[uid];
      if (!st.known) {
        // New: at its top (a log that is to follow its newest line is
        // scrolled there by its script, and then stays there).
        st.known = true;
        st.atEnd = false;
        continue;
      }
      const int want = st.atEnd ? m.maxTop() : std::min(st.top, m.maxTop());
      if (want != st.top) {
        st.top = std::max(0, want);
        m_moved.push_back(uid);
      }
      st.atEnd = st.top > 0 && st.top >= m.maxTop();
    }
  }

  // Moves a pseudo-class state (set on an element and its ancestors by
  // `on`, taken off by `off`) to the element `uid`; true when a style
  // changed.
  bool moveState(std::weak_ptr<litehtml::element>& holder, uint32_t uid,
                 bool (litehtml::element::*on)(), bool (litehtml::element::*off)()) {
    if (!m_doc || !m_doc->root()) return false;
    litehtml::element::ptr el = uid ? find(uid) : nullptr;
    litehtml::element::ptr old = holder.lock();
    if (old == el) return false;
    if (old) ((*old).*off)();
    holder = el;
    if (el) ((*el).*on)();
    return restyled();
  }

  // Styles that pseudo-class states changed are parsed again: true when
  // there were any (every layout is made anew, as which elements they were
  // is not told).
  bool restyled() {
    litehtml::position::vector boxes;
    m_doc->root()->find_styles_changes(boxes, 0, 0);
    if (boxes.empty()) return false;
    m_container.newEpoch();
    m_listed = false;
    m_damageAll = true; // styles changed in place, on elements that stay
    return true;
  }

  // An element as the last layout placed it: its border box in the
  // viewport and, for a scroll container, its offset and content height
  // (its bar). The element is held, so that no new one takes its address.
  struct Painted {
    litehtml::element::ptr el;
    int x, y, width, height;
    int top, scrollHeight;
    bool same(const Painted& o) const {
      return x == o.x && y == o.y && width == o.width && height == o.height && top == o.top &&
             scrollHeight == o.scrollHeight;
    }
  };
  // clip: the padding boxes of the scroll containers around it, in the
  // viewport (what of it can show); dy: how far they and the document
  // scroll it up.
  void collectPainted(const litehtml::element::ptr& el, const litehtml::position& clip, int dy,
                      std::vector<Painted>& out) {
    if (!el->is_visible()) return;
    litehtml::position p = el->get_placement();
    const litehtml::margins pad = el->get_paddings(), bd = el->get_borders();
    litehtml::position b(p.x - pad.left - bd.left, p.y - pad.top - bd.top - dy,
                         p.width + pad.left + pad.right + bd.left + bd.right,
                         p.height + pad.top + pad.bottom + bd.top + bd.bottom);
    // Glyphs reach past their text's box (an italic's overhang, accents).
    if (dynamic_cast<litehtml::el_text*>(el.get())) {
      const int reach = std::max(2, el->get_font_size() / 3);
      b.x -= reach, b.y -= reach, b.width += 2 * reach, b.height += 2 * reach;
    }
    // A list item's marker stands before its box.
    if (el->get_display() == litehtml::display_list_item) {
      const int reach = 2 * std::max(el->get_font_size(), 8);
      b.x -= reach, b.width += reach;
    }
    Painted now{el, 0, 0, 0, 0, 0, 0};
    const int x1 = std::max(b.x, clip.x), y1 = std::max(b.y, clip.y);
    const int x2 = std::min(b.right(), clip.right()), y2 = std::min(b.bottom(), clip.bottom());
    if (x2 > x1 && y2 > y1) now.x = x1, now.y = y1, now.width = x2 - x1, now.height = y2 - y1;
    litehtml::position inner = clip;
    int innerDy = dy;
    if (auto* host = dynamic_cast<EngineElement*>(el.get()))
      if (uint32_t id = host->scrollUid()) {
        innerDy += m_container.scrollTop(id);
        now.top = m_container.scrollTop(id), now.scrollHeight = m_container.scrollHeight(id);
        // Its content shows inside its padding box only.
        const int px1 = std::max(clip.x, p.x - pad.left),
                  py1 = std::max(clip.y, p.y - pad.top - dy);
        const int px2 = std::min(clip.right(), p.right() + pad.right);
        const int py2 = std::min(clip.bottom(), p.bottom() + pad.bottom - dy);
        inner = litehtml::position(px1, py1, std::max(0, px2 - px1), std::max(0, py2 - py1));
      }
    out.push_back(std::move(now));
    for (size_t i = 0; i < el->get_children_count(); ++i)
      collectPainted(el->get_child(static_cast<int>(i)), inner, innerDy, out);
  }
  void damage(const Painted& p) {
    if (m_damageAll || p.width <= 0 || p.height <= 0) return;
    // A change of thousands of pieces is drawn whole, not piece by piece.
    if (m_damage.size() >= kDamagePieces) {
      m_damage.clear();
      m_damageAll = true;
      return;
    }
    m_damage.push_back(Area{p.x, p.y, p.width, p.height});
  }
  static constexpr size_t kDamagePieces = 4096;
  // What the layout changed against the one before: each element that
  // came, went or moved is drawn again where it was and where it is. A
  // part built again is made of new elements, so it is drawn again whole.
  void notePainted() {
    std::vector<Painted> now;
    if (m_doc->root())
      collectPainted(m_doc->root(), litehtml::position(-(1 << 20), -(1 << 20), 1 << 21, 1 << 21),
                     m_container.scrollTop(0), now);
    const int docHeight = m_doc->height(), docTop = m_container.scrollTop(0);
    if (docHeight != m_docHeight || docTop != m_docTop) m_damageAll = true; // the page's bar
    m_docHeight = docHeight, m_docTop = docTop;
    if (!m_damageAll) {
      // The last layout's elements by address (one sorted table, no node
      // a piece), each marked when found in this one.
      std::vector<std::pair<const litehtml::element*, size_t>> before;
      before.reserve(m_painted.size());
      for (size_t i = 0; i < m_painted.size(); ++i)
        before.emplace_back(m_painted[i].el.get(), i);
      std::sort(before.begin(), before.end());
      std::vector<bool> found(m_painted.size(), false);
      for (const Painted& p : now) {
        auto it = std::lower_bound(
            before.begin(), before.end(),
            std::make_pair(static_cast<const litehtml::element*>(p.el.get()), size_t(0)));
        if (it == before.end() || it->first != p.el.get()) {
          damage(p);
          continue;
        }
        const Painted& was = m_painted[it->second];
        if (!was.same(p)) damage(was), damage(p);
        found[it->second] = true;
      }
      for (size_t i = 0; i < m_painted.size(); ++i)
        if (!found[i]) damage(m_painted[i]);
    }
    m_painted.swap(now);
  }

  void index(const litehtml::element::ptr& el) {
    if (uint32_t uid = uidOf(el)) m_byUid[uid] = el;
    for (size_t i = 0; i < el->get_children_count(); ++i)
      index(el->get_child(static_cast<int>(i)));
  }

  litehtml::element::ptr find(uint32_t uid) {
    auto it = m_byUid.find(uid);
    return it == m_byUid.end() ? nullptr : it->second.lock();
  }

  Container m_container;
  litehtml::context m_context;
  litehtml::document::ptr m_doc;
  std::unordered_map<uint32_t, std::weak_ptr<litehtml::element>> m_byUid;
  std::weak_ptr<litehtml::element> m_over, m_pressed;
  bool m_laidOut = false;
  int m_viewWidth = -1, m_viewHeight = -1;
  bool m_reachKnown = false;
  unsigned m_reach = 0;
  std::vector<uint32_t> m_scrollers; // as last listed
  std::vector<uint32_t> m_fills;     // elements with behavior: fill
  bool m_listed = false;
  std::vector<uint32_t> m_moved;
  std::vector<Painted> m_painted; // as last laid out, in document order
  std::vector<Area> m_damage;     // since takeDamage
  bool m_damageAll = true;
  int m_docHeight = -1, m_docTop = -1;
};

} // namespace

bool scrollBarOf(const ScrollMetrics& m, ScrollBar& out) {
  const int width = 10;
  if (m.scrollHeight <= m.clientHeight || m.clientHeight <= 0 || m.width < width * 2) return false;
  out.x = m.x + m.width - width;
  out.y = m.y;
  out.width = width;
  out.height = m.height;
  // The thumb is the visible share of the content, never too small to grab.
  const int thumb =
      std::max(std::min(16, out.height), static_cast<int>(static_cast<int64_t>(out.height) *
                                                          m.clientHeight / m.scrollHeight));
  const int room = out.height - thumb;
  const int maxTop = m.maxTop();
  out.thumbHeight = thumb;
  out.thumbY =
      out.y + (maxTop > 0
                   ? static_cast<int>(static_cast<int64_t>(room) * std::min(m.top, maxTop) / maxTop)
                   : 0);
  return true;
}

int scrollTopForThumb(const ScrollMetrics& m, const ScrollBar& bar, int thumbY) {
  const int room = bar.height - bar.thumbHeight;
  if (room <= 0) return 0;
  const int at = std::max(0, std::min(thumbY - bar.y, room));
  return static_cast<int>((static_cast<int64_t>(at) * m.maxTop() + room / 2) / room);
}

std::unique_ptr<Renderer> createRenderer(RendererHost& host) {
  return std::make_unique<LitehtmlRenderer>(host);
}

std::string resolveUrl(const std::string& base, const std::string& url) {
  // An absolute URL (a scheme of letters, digits, "+", "-", "." before ":").
  size_t colon = url.find(':');
  if (colon != std::string::npos && colon > 0) {
    bool scheme = std::isalpha(static_cast<unsigned char>(url[0]));
    for (size_t i = 1; i < colon && scheme; ++i)
      scheme = std::isalnum(static_cast<unsigned char>(url[i])) || url[i] == '+' || url[i] == '-' ||
               url[i] == '.';
    if (scheme) return url;
  }
  if (base.empty()) return url;
  // The base's scheme and authority, and its folder.
  size_t schemeEnd = base.find("://");
  size_t pathStart = schemeEnd == std::string::npos ? 0 : base.find('/', schemeEnd + 3);
  if (pathStart == std::string::npos) pathStart = base.size();
  std::string prefix = base.substr(0, pathStart);
  std::string path = base.substr(pathStart);
  size_t cut = path.find_first_of("?#");
  if (cut != std::string::npos) path.resize(cut);
  std::string joined;
  if (!url.empty() && url[0] == '/') {
    joined = url;
  } else {
    size_t slash = path.rfind('/');
    joined = (slash == std::string::npos ? std::string("/") : path.substr(0, slash + 1)) + url;
  }
  // Removes "." and ".." segments (never above the root).
  std::string query;
  size_t q = joined.find_first_of("?#");
  if (q != std::string::npos) {
    query = joined.substr(q);
    joined.resize(q);
  }
  std::vector<std::string> parts;
  size_t i = 0;
  bool trailing = !joined.empty() && joined.back() == '/';
  while (i <= joined.size()) {
    size_t j = joined.find('/', i);
    if (j == std::string::npos) j = joined.size();
    std::string seg = joined.substr(i, j - i);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
      trailing = true;
    } else if (seg == ".") {
      trailing = true;
    } else if (!seg.empty()) {
      parts.push_back(seg);
      trailing = false;
    }
    i = j + 1;
  }
  if (!joined.empty() && joined.back() == '/') trailing = true;
  std::string out = prefix;
  for (auto& p : parts)
    out += "/" + p;
  if (trailing || parts.empty()) out += "/";
  return out + query;
}

} // namespace engine

namespace {
// "fill" is laid out by the renderer: its elements get no handler.
class FillFactory final : public behavior_factory {
public:
  FillFactory() : behavior_factory("fill") {}
  event_handler* create(HELEMENT) override { return nullptr; }
};
FillFactory g_fill;
} // namespace
behavior_factory& fill_behavior = g_fill;

} // namespace sciter
