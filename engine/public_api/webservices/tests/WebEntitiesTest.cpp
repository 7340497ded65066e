#include "WebEntities.h"

#include <rapidjson/document.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using tvrq::web::data_entity;
using tvrq::web::json_entity;
using tvrq::web::string_entity;

data_entity withBody(const std::string& body) {
  data_entity e;
  e.body = body;
  return e;
}

// What valid(), the root's type and update() make of one body.
struct BodyCase {
  const char* name;
  std::string body;
  bool stringValid;
  bool jsonValid;
  rapidjson::Type root; // after get_json
  int retcode;
  const char* error;
  const char* description;
};

class Bodies : public ::testing::TestWithParam<BodyCase> {};

TEST_P(Bodies, ValidRootAndServiceCode) {
  const BodyCase& c = GetParam();
  data_entity e = withBody(c.body);
  e.error = "left";
  e.error_description = "left too";
  EXPECT_EQ(e.string_entity::valid(), c.stringValid);
  EXPECT_EQ(e.valid(), c.jsonValid);
  EXPECT_EQ(e.get_json().GetType(), c.root);
  e.update();
  EXPECT_EQ(e.retcode, c.retcode);
  // The reader without a document agrees.
  EXPECT_EQ(data_entity::retcode_of(c.body), c.retcode);
  EXPECT_EQ(e.error, c.error);
  EXPECT_EQ(e.error_description, c.description);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Bodies,
    ::testing::Values(
        BodyCase{"Empty", "", false, false, rapidjson::kNullType, 0, "left", "left too"},
        BodyCase{"Array", "[1,2]", true, true, rapidjson::kArrayType, 0, "left", "left too"},
        BodyCase{"ObjectThenWord", "{\"a\":1} word", true, false, rapidjson::kNullType, 0, "left",
                 "left too"},
        BodyCase{"RetcodeZeroWithError", "{\"retcode\":0,\"error\":\"x\"}", true, true,
                 rapidjson::kObjectType, 0, "left", "left too"},
        BodyCase{"AllThree", "{\"retcode\":3,\"error\":\"e\",\"error_description\":\"d\"}", true,
                 true, rapidjson::kObjectType, 3, "e", "d"},
        BodyCase{"OnlyDescription", "{\"retcode\":7,\"error_description\":\"d\"}", true, true,
                 rapidjson::kObjectType, 7, "left", "left too"},
        BodyCase{"NoRetcode", "{\"error\":\"e\"}", true, true, rapidjson::kObjectType, 0, "left",
                 "left too"},
        BodyCase{"RetcodeNotInteger", "{\"retcode\":\"3\",\"error\":\"e\"}", true, true,
                 rapidjson::kObjectType, 0, "left", "left too"},
        BodyCase{"ErrorNotString", "{\"retcode\":2,\"error\":5,\"error_description\":\"d\"}", true,
                 true, rapidjson::kObjectType, 2, "left", "left too"},
        BodyCase{"NegativeRetcode", "{\"retcode\":-4,\"error\":\"n\"}", true, true,
                 rapidjson::kObjectType, -4, "n", "left too"},
        BodyCase{"Comment", "{\"a\":1 /* c */}", true, false, rapidjson::kNullType, 0, "left",
                 "left too"},
        BodyCase{"LineComment", "// c\n{}", true, false, rapidjson::kNullType, 0, "left",
                 "left too"},
        BodyCase{"NaN", "{\"a\":NaN}", true, false, rapidjson::kNullType, 0, "left", "left too"},
        BodyCase{"Infinity", "[Infinity]", true, false, rapidjson::kNullType, 0, "left",
                 "left too"},
        BodyCase{"TrailingCommaObject", "{\"a\":1,}", true, false, rapidjson::kNullType, 0, "left",
                 "left too"},
        BodyCase{"TrailingCommaArray", "[1,]", true, false, rapidjson::kNullType, 0, "left",
                 "left too"},
        BodyCase{"BareWord", "{a:1}", true, false, rapidjson::kNullType, 0, "left", "left too"},
        BodyCase{"ScalarNumber", "42", true, true, rapidjson::kNumberType, 0, "left", "left too"},
        BodyCase{"ScalarExponent", " 1.5e3 ", true, true, rapidjson::kNumberType, 0, "left",
                 "left too"},
        BodyCase{"ScalarString", "\"text\"", true, true, rapidjson::kStringType, 0, "left",
                 "left too"},
        BodyCase{"ScalarTrue", "true", true, true, rapidjson::kTrueType, 0, "left", "left too"},
        BodyCase{"ScalarNull", "null", true, true, rapidjson::kNullType, 0, "left", "left too"},
        BodyCase{"OnlyBlanks", " \r\n\t", true, false, rapidjson::kNullType, 0, "left", "left too"},
        BodyCase{"BadUtf8", "[\"\xC3\x28\"]", true, false, rapidjson::kNullType, 0, "left",
                 "left too"},
        BodyCase{"EmbeddedNul", std::string("{}\0", 3), true, false, rapidjson::kNullType, 0,
                 "left", "left too"},
        BodyCase{"FirstRetcodeCounts", "{\"retcode\":3,\"retcode\":4}", true, true,
                 rapidjson::kObjectType, 3, "left", "left too"},
        BodyCase{"FirstRetcodeNotInteger", "{\"retcode\":null,\"retcode\":4}", true, true,
                 rapidjson::kObjectType, 0, "left", "left too"},
        BodyCase{"RetcodeObject", "{\"retcode\":{\"retcode\":3},\"retcode\":3}", true, true,
                 rapidjson::kObjectType, 0, "left", "left too"},
        BodyCase{"NestedRetcodeOnly", "{\"a\":{\"retcode\":3},\"b\":[{\"retcode\":3}]}", true, true,
                 rapidjson::kObjectType, 0, "left", "left too"},
        BodyCase{"RetcodeAfterNested", "{\"a\":{\"retcode\":5},\"retcode\":3,\"error\":\"e\"}",
                 true, true, rapidjson::kObjectType, 3, "e", "left too"},
        BodyCase{"RetcodeInArrayRoot", "[{\"retcode\":3}]", true, true, rapidjson::kArrayType, 0,
                 "left", "left too"},
        BodyCase{"RetcodeIntMax", "{\"retcode\":2147483647}", true, true, rapidjson::kObjectType,
                 2147483647, "left", "left too"},
        BodyCase{"RetcodeIntMin", "{\"retcode\":-2147483648}", true, true, rapidjson::kObjectType,
                 -2147483647 - 1, "left", "left too"},
        BodyCase{"RetcodeAboveInt", "{\"retcode\":2147483648}", true, true, rapidjson::kObjectType,
                 0, "left", "left too"},
        BodyCase{"RetcodeBelowInt", "{\"retcode\":-2147483649}", true, true, rapidjson::kObjectType,
                 0, "left", "left too"},
        BodyCase{"RetcodeDouble", "{\"retcode\":3.0}", true, true, rapidjson::kObjectType, 0,
                 "left", "left too"},
        BodyCase{"RetcodeThenBroken", "{\"retcode\":3,", true, false, rapidjson::kNullType, 0,
                 "left", "left too"},
        BodyCase{"RetcodeThenNul", std::string("{\"retcode\":3}\0", 14), true, false,
                 rapidjson::kNullType, 0, "left", "left too"},
        BodyCase{"RetcodeKeyEscaped", "{\"ret\\u0063ode\":3}", true, true, rapidjson::kObjectType,
                 3, "left", "left too"},
        BodyCase{"RetcodeWithUtf8", "{\"error\":\"caf\xC3\xA9\",\"retcode\":3}", true, true,
                 rapidjson::kObjectType, 3, "caf\xC3\xA9", "left too"},
        BodyCase{"RetcodeWithBadUtf8", "{\"retcode\":3,\"error\":\"\xC3\x28\"}", true, false,
                 rapidjson::kNullType, 0, "left", "left too"},
        BodyCase{"DeepNesting", std::string(100000, '[') + std::string(100000, ']'), true, true,
                 rapidjson::kArrayType, 0, "left", "left too"}),
    [](const ::testing::TestParamInfo<BodyCase>& i) { return std::string(i.param.name); });

TEST(JsonEntity, ParseErrorAndOffsetAreRecorded) {
  data_entity e = withBody("[1, 2,]");
  EXPECT_FALSE(e.parse_succeeded());
  EXPECT_FALSE(e.valid());
  EXPECT_NE(e.parse_error(), 0u);
  EXPECT_EQ(e.parse_offset(), 6u);
  data_entity empty;
  empty.body = "";
  empty.get_json();
  EXPECT_EQ(empty.parse_error(), static_cast<unsigned>(rapidjson::kParseErrorDocumentEmpty));
}

// Counts how often the text is asked for: each parse asks once.
class CountingEntity : public json_entity {
public:
  const std::string& get_string() const override {
    ++reads;
    return body;
  }
  mutable int reads = 0;
};

TEST(JsonEntity, ObjectsParseOnceOtherRootsEveryTime) {
  CountingEntity obj;
  obj.body = "{\"a\":1}";
  obj.get_json();
  obj.get_json();
  EXPECT_EQ(obj.reads, 1);
  CountingEntity arr;
  arr.body = "[1]";
  arr.get_json();
  arr.get_json();
  EXPECT_EQ(arr.reads, 2);
  EXPECT_TRUE(arr.get_json().IsArray());
}

TEST(JsonEntity, FailedParseKeepsThePreviousRoot) {
  CountingEntity e;
  e.body = "[1,2,3]";
  ASSERT_TRUE(e.get_json().IsArray());
  e.body = "[broken";
  EXPECT_TRUE(e.get_json().IsArray());
  EXPECT_EQ(e.get_json().Size(), 3u);
  EXPECT_FALSE(e.parse_succeeded());
}

TEST(DataEntity, CopyKeepsRetcodeDropsTextsAndReparses) {
  data_entity a = withBody("{\"retcode\":5,\"error\":\"e\",\"error_description\":\"d\"}");
  a.kind = 1;
  a.code = 404;
  a.update();
  data_entity b(a);
  EXPECT_EQ(b.kind, 1);
  EXPECT_EQ(b.code, 404);
  EXPECT_EQ(b.body, a.body);
  EXPECT_EQ(b.retcode, 5);
  EXPECT_EQ(b.error, "");
  EXPECT_EQ(b.error_description, "");
  EXPECT_FALSE(b.parse_succeeded()); // not parsed yet
  EXPECT_TRUE(b.get_json().IsObject());
  data_entity c;
  c.copy_from(a);
  EXPECT_EQ(c.retcode, 0);
  EXPECT_EQ(c.body, a.body);
}

TEST(DataEntity, FreshEntityDefaults) {
  data_entity e;
  EXPECT_EQ(e.kind, 0);
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.retcode, 0);
  EXPECT_TRUE(e.body.empty());
  EXPECT_TRUE(e.get_json().IsNull());
}

TEST(StringEntity, PrintsTheBodyOnly) {
  data_entity e = withBody("{\"retcode\":1}");
  e.code = 500;
  e.kind = 2;
  std::ostringstream os;
  os << static_cast<const Printable&>(e);
  EXPECT_EQ(os.str(), "{\"retcode\":1}");
}

TEST(Callbacks, EmptyByDefaultAndCopiedByValue) {
  tvrq::web::Entity<string_entity>::Callbacks cb;
  EXPECT_TRUE(cb.onResult.empty());
  EXPECT_TRUE(cb.onTokenChanged.empty());
  int calls = 0;
  cb.onResult = [&calls](boost::shared_ptr<string_entity>) { ++calls; };
  tvrq::web::Entity<string_entity>::Callbacks copy = cb;
  copy.onResult(boost::shared_ptr<string_entity>(new data_entity()));
  EXPECT_EQ(calls, 1);
}

} // namespace
