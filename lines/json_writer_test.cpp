/*
 * Checks the exact text JsonWriter builds, comma by comma, and how JsonString treats bytes outside
 * UTF-8.
 */
#include "lines/json_writer.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonWriter, PutsCommasAndEscapes) {
  JsonWriter json;
  json.BeginObject();
  json.Key("a");
  json.BeginArray();
  json.Number(uint64_t{1});
  json.String("x\"\\\n");
  json.Bool(true);
  json.EndArray();
  json.Key("b");
  json.Number(2.5);
  json.Key("c");
  json.BeginObject();
  json.EndObject();
  json.EndObject();
  EXPECT_EQ(json.text(), R"({"a":[1,"x\"\\\u000a",true],"b":2.50,"c":{}})");
}

TEST(JsonWriter, ReplacesBytesThatAreNotUtf8) {
  EXPECT_EQ(JsonString("\xC3\xA9"), "\"\xC3\xA9\"");
  // The literal is split because b is a hex digit and would otherwise join the \xFF escape.
  EXPECT_EQ(JsonString("a\xFF"
                       "b"),
            "\"a\xEF\xBF\xBD"
            "b\"");
  EXPECT_EQ(JsonString("\xC3"), "\"\xEF\xBF\xBD\"");                                  // cut short
  // Each of the three bytes gets its own U+FFFD, not one for the group.
  EXPECT_EQ(JsonString("\xED\xA0\x80"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");  // a surrogate
}

}  // namespace
