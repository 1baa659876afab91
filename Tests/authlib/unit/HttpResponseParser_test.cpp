/*
 * Feeds raw header lines, each with its line ending, into HttpResponseParser one addLine call at a
 * time, then checks which header it reports as final. Interim 1xx headers are dropped. A final
 * header exists only after its blank line, and its fields come trimmed, with folded lines joined
 * and lines without a colon left out.
 */
#include <gtest/gtest.h>

#include "HttpResponseParser.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

HttpResponseParser parse(std::initializer_list<std::string_view> lines) {
  HttpResponseParser parser;
  for (auto line : lines) parser.addLine(line);
  return parser;
}

TEST(HttpResponseParser, KeepsTheFinalResponsesFields) {
  auto p = parse({"HTTP/1.1 100 Continue\r\n", "X-Interim: 1\r\n", "\r\n", "HTTP/1.0 200 OK\r\n",
                  "X-QN-Status:   OK  \r\n", "Folded: a\r\n", " \t b\r\n", "NoColonHere\r\n", "Empty:\r\n", "\r\n"});
  ASSERT_TRUE(p.finalHeader());
  EXPECT_EQ(p.finalHeader()->statusLine, "HTTP/1.0 200 OK");
  EXPECT_EQ(p.finalHeader()->fields, (Fields{{"X-QN-Status", "OK"}, {"Folded", "a b"}, {"Empty", ""}}));
}

TEST(HttpResponseParser, NothingIsFinalUntilTheBlankLine) {
  const struct {
    const char* label;
    std::vector<std::string_view> lines;
    bool final;
  } cases[] = {
      {"no blank line yet", {"HTTP/1.0 200 OK\r\n", "A: b\r\n"}, false},
      {"only an interim answer", {"HTTP/1.1 100 Continue\r\n", "\r\n"}, false},
      {"fields before any status line", {"A: b\r\n", "\r\n"}, false},
      {"a bare status line", {"HTTP/1.0 404\n", "\n"}, true},
      {"a folded line first", {"HTTP/1.0 200 OK\r\n", " orphan\r\n", "\r\n"}, true},
  };
  for (const auto& c : cases) {
    HttpResponseParser parser;
    for (auto line : c.lines) parser.addLine(line);
    EXPECT_EQ(parser.finalHeader().has_value(), c.final) << c.label;
  }
}

}  // namespace
