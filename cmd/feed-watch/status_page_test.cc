// The status page as the server writes it: escaping, the table that needs
// no script, and the headers that keep the page to its own resources.
#include "cmd/feed-watch/status_page.h"

#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/feed-watch/status_assets.h"
#include "cmd/feed-watch/watch_testing.h"

namespace feed_watch {
namespace {

using testing::Occurrences;

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;
using ::testing::StartsWith;

// Starts from an empty string on each call, so a case compares only what AppendHTML added.
std::string HTML(std::string_view text) {
  std::string out;
  AppendHTML(&out, text);
  return out;
}

// The third case shows that the escaping does not look for references already there: the & of
// "&amp;" is escaped like any other and gives "&amp;amp;". In the last case each of the three bad
// bytes gets a U+FFFD of its own, three bytes long in UTF-8.
TEST(StatusPageTest, EscapesHTML) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"home", "home"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"a\" onmouseover='x' &amp;",
       "a&quot; onmouseover=&#39;x&#39; &amp;amp;"},
      {"Z\xC3\xBCrich\ttab", "Z\xC3\xBCrich\ttab"},
      // Invalid UTF-8 and controls the page cannot show.
      {"a\xFF\x01\x7F", "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(HTML(c.in), c.want);
  }
}

TEST(StatusPageTest, ShowsHiddenCharactersAsEscapes) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"KLM1234", "KLM1234"},
      // Right-to-left override: "\u202eLIVE\u202c" would read "EVIL".
      {"\u202eLIVE\u202c",
       "<span class=\"esc\">\\u202E</span>LIVE<span "
       "class=\"esc\">\\u202C</span>"},
      {"evil\u202egnp.exe", "evil<span class=\"esc\">\\u202E</span>gnp.exe"},
      // Zero width, no-break space, a tag character, a control.
      {"a\u200bb\u00a0c",
       "a<span class=\"esc\">\\u200B</span>b<span "
       "class=\"esc\">\\u00A0</span>c"},
      {"\U000E0041\x01",
       "<span class=\"esc\">\\u{E0041}</span><span "
       "class=\"esc\">\\u0001</span>"},
      // Still escaped as HTML; letters of any script and symbols kept.
      {"<b>\u05e9\u2708</b>", "&lt;b&gt;\u05e9\u2708&lt;/b&gt;"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string out;
    AppendVisibleHTML(&out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

// Below ten seconds there is one decimal; from there on the smaller part is cut, not rounded, so
// 42.7 gives "42 s". 185 is 3 * 60 + 5, 7380 is 2 * 3600 + 3 * 60 and 273600 is 3 * 86400 + 4 *
// 3600. A second unit of zero is left out (60 is "1 min"), and a negative age reads as zero.
TEST(StatusPageTest, FormatsAges) {
  const struct {
    double seconds;
    std::string want;
  } cases[] = {
      {0, "0.0 s"},        {0.84, "0.8 s"},     {9.94, "9.9 s"},
      {42.7, "42 s"},      {60, "1 min"},       {185, "3 min 5 s"},
      {7380, "2 h 3 min"}, {273600, "3 d 4 h"}, {-1, "0.0 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(FormatAge(c.seconds), c.want);
  }
}

StatusSnapshot Hostile() {
  StatusSnapshot s;
  FeedSnapshot& evil = s.feeds.emplace_back();
  evil.name = "<img src=x onerror=alert(1)>";
  evil.addr = "10.0.0.1:30003";
  evil.up = true;
  evil.any_message = true;
  evil.since_last_message = std::chrono::milliseconds(800);
  evil.messages_per_second = 1;
  evil.aircraft = 50;
  evil.positioned = 48;
  evil.per_second.fill(1);
  evil.positions.push_back({.icao = "4CA2B1",
                            .call = "</script><script>alert(2)</script>",
                            .lat = 53.4,
                            .lon = -6.2,
                            .source = kSources[0]});
  FeedSnapshot& down = s.feeds.emplace_back();
  down.name = "club";
  down.last_error = "cannot connect: <refused>";
  return s;
}

TEST(StatusPageTest, TableWithoutScriptAndNoInlineCode) {
  std::string page;
  WriteStatusPage(Hostile(), &page);
  // The feeds' rows as the server writes them, markup escaped.
  EXPECT_THAT(page, HasSubstr("<p id=\"summary\">2 feeds, 1 up, 50 aircraft, "
                              "48 with a position</p>"));
  EXPECT_THAT(page,
              HasSubstr("<tr><td class=\"name\">&lt;img src=x "
                        "onerror=alert(1)&gt;</td><td class=\"state up\">up"
                        "</td><td class=\"addr\">10.0.0.1:30003</td>"
                        "<td class=\"num age\">0.8 s ago</td><td "
                        "class=\"num rate\">1.00</td><td class=\"spark\">"));
  EXPECT_THAT(page, HasSubstr("<td class=\"num aircraft\">50</td><td "
                              "class=\"num positioned\">48</td><td "
                              "class=\"error\"></td></tr>"));
  EXPECT_THAT(page,
              HasSubstr("<tr><td class=\"name\">club</td><td class=\"state "
                        "down\">down</td><td class=\"addr\"></td><td "
                        "class=\"num age\">never</td>"));
  EXPECT_THAT(page, HasSubstr("<td class=\"error\">cannot connect: "
                              "&lt;refused&gt;</td></tr>"));
  EXPECT_EQ(Occurrences(page, "<tr>"), 3u);  // the head and the two feeds
  // The map comes first: at a thousand feeds the table is long.
  EXPECT_LT(page.find("<svg id=\"map\""), page.find("<table id=\"feeds\">"));
  // What the script fills: the banner, the aircraft, the details panel.
  for (const std::string id : {"banner", "map-controls", "feed-controls",
                               "aircraft", "details", "details-close"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(Occurrences(page, "id=\"" + id + "\""), 1u);
  }
  // The only markup is the page's own: one script, by address; no inline
  // style or handler; nothing from elsewhere.
  EXPECT_EQ(Occurrences(page, "<script"), 1u);
  EXPECT_THAT(page, HasSubstr("<script src=\"/status.js\" defer></script>"));
  EXPECT_THAT(page, Not(HasSubstr("<img")));
  EXPECT_THAT(page, Not(HasSubstr("<style")));
  EXPECT_FALSE(
      std::regex_search(page, std::regex("<[^>]*\\s(style|on[a-z]+)=")));
  EXPECT_FALSE(
      std::regex_search(page, std::regex("(src|href)=\"(https?:)?//")));
}

TEST(StatusPageTest, EveryPathCarriesThePolicy) {
  const auto snapshot = [](const SnapshotLimits&) { return Hostile(); };
  const struct {
    std::string path;
    std::string type;
    std::string body_has;
  } cases[] = {
      {"/", "text/html; charset=utf-8", "<table id=\"feeds\">"},
      {"/api/feeds", "application/json",
       "\"call\":" /* not there: marks are arrays */},
      {"/status.js", "text/javascript; charset=utf-8", "'use strict';"},
      {"/status.css", "text/css; charset=utf-8", "#map"},
      {"/land.json", "application/json", "{\"scale\":100,\"rings\":[["},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HttpResponse r;
    ASSERT_TRUE(ServeStatus(c.path, snapshot, &r));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, c.type);
    if (c.path == "/api/feeds") {
      EXPECT_THAT(r.body, StartsWith("{\"now\":"));
      EXPECT_THAT(r.body, HasSubstr("\"\\u003c/script\\u003e\\u003cscript"
                                    "\\u003ealert(2)\\u003c/script\\u003e\""));
      EXPECT_THAT(r.body, Not(HasSubstr("<")));
    } else {
      EXPECT_THAT(r.body, HasSubstr(c.body_has));
    }
    EXPECT_THAT(r.headers,
                ::testing::Contains(Pair("Content-Security-Policy",
                                         std::string(kContentSecurityPolicy))));
    EXPECT_THAT(r.headers,
                ::testing::Contains(Pair("X-Content-Type-Options", "nosniff")));
  }
  EXPECT_THAT(std::string(kContentSecurityPolicy),
              StartsWith("default-src 'none'; script-src 'self'; style-src "
                         "'self'; img-src 'self' data:; connect-src 'self';"));
  HttpResponse untouched;
  untouched.body = "as it was";
  for (const std::string path : {"/metrics", "/healthz", "/index.html",
                                 "/api/feeds/", "/status.js/x", ""}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(ServeStatus(path, snapshot, &untouched));
    EXPECT_EQ(untouched.body, "as it was");
  }
}

TEST(StatusPageTest, ScriptJoinsItsPartsInOrder) {
  // status.js starts the page with what table.js and map.js define, so
  // they come first; each part is whole (its last line ends the script).
  const std::string script(kStatusScript);
  const size_t table = script.find("fw.Table = Table;");
  const size_t map = script.find("fw.MapView = MapView;");
  const size_t start = script.find("  start();\n");
  ASSERT_NE(table, std::string::npos);
  ASSERT_NE(map, std::string::npos);
  ASSERT_NE(start, std::string::npos);
  EXPECT_LT(table, map);
  EXPECT_LT(map, start);
  EXPECT_EQ(Occurrences(script, "'use strict';"), 3u);
  EXPECT_THAT(script, ::testing::EndsWith("})(window.feedWatchParts = "
                                          "window.feedWatchParts || {});\n"));
}

// A plain text search of the embedded script, so even a comment in it that mentions one of these
// names fails the test.
TEST(StatusPageTest, ScriptWritesNoMarkup) {
  // Data reaches the page through textContent and attributes only.
  for (const std::string sink : {"innerHTML", "outerHTML", "insertAdjacentHTML",
                                 "document.write", "eval(", "new Function"}) {
    SCOPED_TRACE(sink);
    EXPECT_THAT(std::string(kStatusScript), Not(HasSubstr(sink)));
  }
}

}  // namespace
}  // namespace feed_watch
