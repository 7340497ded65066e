// The application metadata of messages (the "urls" previews) and the
// attachment meta of file messages: written byte for byte, read back, and
// broken or foreign texts read as far as they go.

#include "UCC/UI/AppMeta.h"
#include "Log/LogCapture.h"
#include "UCC/UI/AttachmentMessage.h"
#include "UCC/UI/Message.h"
#include "UCC/UI/MessageInfo.h"
#include "fuzz/UccAttachmentMetaFuzzEntry.h"
#include "support/Corpus.h"

#include <gtest/gtest.h>

namespace {

using UCC::UI::AMessage;
using UCC::UI::AppMetaMgr;
using UCC::UI::AttachmentMessage;
using UCC::UI::UploaderAppData;

// A message of mine with the given texts, released at the end of the scope.
struct MetaMessage {
  MetaMessage(const std::string& text, const std::string& meta) {
    RefObj::Ptr<UCC::ChatMessage> c(new UCC::ChatMessage(), RefCounting::Adopt);
    c->text = text;
    c->data = meta;
    c->ts = 0x100000001ull;
    m = new AMessage(UCC::UI::TextMessageInfo(nullptr, c->ts, c));
  }
  ~MetaMessage() { m->release(); }
  AMessage* m;
};

bool metaLogged(LogTest::ScopedCapture& cap, unsigned level, const std::string& start) {
  for (const auto& e : cap->entries())
    if (e.level == level && e.text.rfind(start, 0) == 0) return true;
  return false;
}

// ---------------------------------------------------------------- urls

TEST(AppMetaUrls, SerialisesEveryKeyInOrderAndEscapes) {
  AppMetaMgr m;
  m.urls.push_back({"https://a.example/x", "A \"quoted\" title", "", "https://a.example/i.png"});
  m.urls.push_back({"http://b.example/", "B", "line\nbreak", ""});
  std::string out = "stale";
  m.serialize(out);
  EXPECT_EQ(R"({"urls":[{"url":"https://a.example/x","title":"A \"quoted\" title",)"
            R"("description":"","img":"https://a.example/i.png"},{"url":"http://b.example/",)"
            R"("title":"B","description":"line\nbreak","img":""}]})",
            out);
  AppMetaMgr back;
  back.load(out);
  ASSERT_EQ(2u, back.urls.size());
  EXPECT_EQ("A \"quoted\" title", back.urls[0].title);
  EXPECT_EQ("line\nbreak", back.urls[1].description);
}

TEST(AppMetaUrls, NoRecordsIsTheEmptyText) {
  AppMetaMgr m;
  std::string out = "stale";
  m.serialize(out);
  EXPECT_EQ("", out);
}

TEST(AppMetaUrls, ReadsWhatItCanOfForeignAndBrokenTexts) {
  struct Case {
    const char* text;
    size_t records;
    const char* firstTitle;
    bool logged;
  } cases[] = {
      {"", 0, "", false},
      {R"({"urls":[{"url":"u","title":"t"}]})", 1, "t", false},
      {R"({"urls":[1,"x",{"title":"second"},[]]})", 1, "second", false},
      {R"({"urls":{"url":"u"}})", 0, "", false},
      {R"({"other":[{"url":"u"}]})", 0, "", false},
      // What was read before the fault stays (the cut object too).
      {R"({"urls":[{"url":"u","title":"kept"},{"url":)", 2, "kept", true},
      {"not json", 0, "", true},
  };
  for (const Case& c : cases) {
    LogTest::ScopedCapture cap(Log::PNC);
    AppMetaMgr m;
    m.urls.push_back({"old", "old", "", ""});
    m.load(c.text);
    ASSERT_EQ(c.records, m.urls.size()) << c.text;
    if (c.records) {
      EXPECT_EQ(c.firstTitle, m.urls[0].title) << c.text;
      EXPECT_EQ("", m.urls[0].img) << c.text;
    }
    EXPECT_EQ(c.logged, metaLogged(cap, Log::PNC, "UCC::UI::AppMetaMgr fail parse APP META ["))
        << c.text;
  }
}

TEST(AppMetaUrls, DropURLSEmptiesTheMessagesPreviews) {
  MetaMessage mm("see https://a.example", "");
  mm.m->appMeta = R"({"urls":[{"url":"https://a.example","title":"A"}]})";
  AppMetaMgr::dropURLS(mm.m);
  EXPECT_EQ("", mm.m->appMeta);
}

// ---------------------------------------------------------- attachments

AttachmentMessage::ItemInfo attachmentItem(const std::string& name, uint64_t size, uint32_t status,
                                           const std::string& sid = "",
                                           const std::string& uri = "") {
  AttachmentMessage::ItemInfo i;
  i.name = name;
  i.size = size;
  i.status = status;
  i.sid = sid;
  i.publishURI = uri;
  return i;
}

TEST(AppMetaAttachment, WritesTheFirstItemFlatAndTheOthersInItems) {
  struct Case {
    const char* label;
    uint32_t kind;
    std::string device;
    std::vector<AttachmentMessage::ItemInfo> items;
    const char* json;
  } cases[] = {
      {"one file",
       1,
       "",
       {attachmentItem("a.png", 10, 3)},
       R"({"type":"attachment","atype":"file","status":"pending","name":"a.png","size":10})"},
      {"two items",
       2,
       "dev-1",
       {attachmentItem("a.png", 10, 4, "s1", "https://p/1"), attachmentItem("b.pdf", 0, 6)},
       R"({"type":"attachment","atype":"image","device":"dev-1","status":"ready","name":"a.png",)"
       R"("size":10,"sid":"s1","publishURI":"https://p/1","items":[{"status":"failed",)"
       R"("name":"b.pdf"}]})"},
      {"other kind and status",
       9,
       "",
       {attachmentItem("", 0, 5)},
       R"({"type":"attachment","atype":9,"status":5})"},
      {"sound, no items", 3, "", {}, R"({"type":"attachment","atype":"sound"})"},
  };
  for (const Case& c : cases) {
    AttachmentMessage a;
    a.kind = c.kind;
    a.device = c.device;
    a.items = c.items;
    std::string out;
    a.serialize(out);
    EXPECT_EQ(c.json, out) << c.label;
  }
  AttachmentMessage three;
  three.kind = 1;
  three.items = {attachmentItem("1", 1, 4), attachmentItem("2", 2, 4), attachmentItem("3", 3, 4)};
  three.items[0].duration = 7;
  std::string out;
  three.serialize(out);
  EXPECT_EQ(R"({"type":"attachment","atype":"file","status":"ready","name":"1","size":1,)"
            R"("duration":7,"items":[{"status":"ready","name":"2","size":2},)"
            R"({"status":"ready","name":"3","size":3}]})",
            out);
}

TEST(AppMetaAttachment, ReadsItemsStatusesAndLocalPaths) {
  const std::string meta =
      R"({"type":"attachment","atype":"image","device":"d","status":"ready","name":"a.png",)"
      R"("size":12345678901,"duration":3,"sid":"s1","publishURI":"https://p/1","items":[)"
      R"({"status":"pending","sid":"s2"},{"name":"no sid or status"},7,)"
      R"({"status":{"odd":1},"sid":"s3"},{"status":"42","sid":["x"]}]})";
  MetaMessage mm("text of the message", meta);
  mm.m->appData = new UploaderAppData({"/p/a.png", "/p/b"});
  AttachmentMessage a(mm.m);
  EXPECT_EQ(2u, a.kind);
  EXPECT_EQ("d", a.device);
  ASSERT_EQ(4u, a.items.size());
  EXPECT_EQ(4u, a.items[0].status);
  EXPECT_EQ("a.png", a.items[0].name);
  EXPECT_EQ(12345678901ull, a.items[0].size);
  EXPECT_EQ(3u, a.items[0].duration);
  EXPECT_EQ("https://p/1", a.items[0].publishURI);
  EXPECT_EQ("/p/a.png", a.items[0].localPath);
  EXPECT_EQ(3u, a.items[1].status);
  EXPECT_EQ("s2", a.items[1].sid);
  EXPECT_EQ("", a.items[1].name);
  EXPECT_EQ("/p/b", a.items[1].localPath);
  EXPECT_EQ(1u, a.items[2].status); // an object is no status
  EXPECT_EQ("s3", a.items[2].sid);
  EXPECT_EQ("", a.items[2].localPath); // fewer paths than items
  EXPECT_EQ(42u, a.items[3].status);
  EXPECT_EQ("", a.items[3].sid); // an array is no storage id
  EXPECT_EQ(3u, a.status());
}

TEST(AppMetaAttachment, EdgesOfReading) {
  struct Case {
    const char* label;
    const char* meta;
    size_t items;
    const char* firstName;
    bool logged;
  } cases[] = {
      {"no name takes the text", R"({"atype":"file","sid":"x"})", 1, "the text", false},
      {"top without sid and status", R"({"atype":"file","name":"n","items":[{"sid":"b"}]})", 1, "",
       false},
      {"broken keeps what came first", R"({"atype":"file","status":"ready","name":"k","items":[{)",
       1, "k", true},
      {"not json", "{{", 0, "", true},
      {"empty", "", 0, "", false},
  };
  for (const Case& c : cases) {
    LogTest::ScopedCapture cap(Log::PNC);
    MetaMessage mm("the text", c.meta);
    AttachmentMessage a(mm.m);
    ASSERT_EQ(c.items, a.items.size()) << c.label;
    if (c.items) EXPECT_EQ(c.firstName, a.items[0].name) << c.label;
    EXPECT_EQ(c.logged, metaLogged(cap, Log::PNC, "Fail parse message meta [")) << c.label;
  }
  AttachmentMessage other;
  MetaMessage kinds("", R"({"atype":"video","status":"ready","sid":"1"})");
  other = AttachmentMessage(kinds.m);
  // Another text reads as a number, digit by digit as the common reader does.
  EXPECT_EQ(Utils::EString("video").toUnsigned(), other.kind);
}

TEST(AppMetaAttachment, StatusOfTheItems) {
  struct Case {
    std::vector<uint32_t> statuses;
    uint32_t status;
  } cases[] = {
      {{}, 1}, {{4, 4}, 4}, {{3, 4, 6}, 3}, {{4, 6}, 6}, {{4, 3, 6}, 3}, {{4, 9}, 9},
  };
  for (const Case& c : cases) {
    AttachmentMessage a;
    for (uint32_t s : c.statuses)
      a.items.push_back(attachmentItem("f", 1, s));
    EXPECT_EQ(c.status, a.status()) << c.statuses.size();
  }
}

} // namespace

// ---------------------------------------------------------------- fuzz seeds

namespace {

// Every seed reads as an attachment meta and as "urls" metadata and writes
// back what it read; damaged copies read without harm.
TEST(AppMetaFuzzReplay, SeedsAndDamagedCopies) {
  const auto seeds = testsupport::fuzzCorpus("ucc_attachment_meta");
  ASSERT_GE(seeds.size(), 8u);
  for (const auto& [name, data] : seeds) {
    const auto r =
        vxfuzz::attachmentMetaFuzzOne(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    EXPECT_TRUE(r.ok) << name;
    if (name == "two_items") EXPECT_EQ(2u, r.items);
    if (name == "urls") EXPECT_EQ(2u, r.urls);
    if (name == "broken") EXPECT_EQ(1u, r.items);
    for (size_t cut = 1; cut < data.size(); cut += 1 + data.size() / 7)
      ASSERT_TRUE(
          vxfuzz::attachmentMetaFuzzOne(reinterpret_cast<const uint8_t*>(data.data()), cut).ok)
          << name << " cut at " << cut;
    for (size_t at = 0; at < data.size(); at += 1 + data.size() / 11) {
      std::string bad = data;
      bad[at] = static_cast<char>(bad[at] ^ 0x5A);
      ASSERT_TRUE(
          vxfuzz::attachmentMetaFuzzOne(reinterpret_cast<const uint8_t*>(bad.data()), bad.size())
              .ok)
          << name << " flipped at " << at;
    }
  }
}

} // namespace
