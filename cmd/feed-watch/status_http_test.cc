// The status page as the built feed-watch serves it over HTTP: the policy
// and type headers on the wire, the table from a live feed, and /api/feeds.
#include <chrono>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/feed-watch/watch_testing.h"

namespace feed_watch {
namespace {

using std::chrono::seconds;
using testing::Eventually;
using ::testing::HasSubstr;
using testing::HttpGet;
using testing::HttpReply;
using ::testing::Not;
using testing::Served;
using testing::StartSim;
using testing::StartWatch;

// Runs a simulated feed and a feed-watch connected to it, and checks the replies to real HTTP
// requests. The feed's name is markup on purpose, so that one name tests the escaping of both the
// HTML and the JSON. The wait for 50 aircraft has to come first: before the feed has delivered
// them, the later checks of the count and the up state could fail.
TEST(StatusHttpTest, ServesThePageAndItsDataUnderThePolicy) {
  std::unique_ptr<Served> sim = StartSim({"-interval", "100ms"});
  ASSERT_TRUE(sim->ok());
  std::unique_ptr<Served> watch = StartWatch(
      {"-feed", "<i>home</i>=127.0.0.1:" + std::to_string(sim->port())});
  ASSERT_TRUE(watch->ok()) << watch->proc().err();
  const int port = watch->port();
  HttpReply page;
  ASSERT_TRUE(Eventually(
      [&] {
        // Stored outside the lambda, so the checks below look at the very reply that met the
        // condition, and a timeout prints the last one.
        page = HttpGet(port, "/");
        return page.body.find("<td class=\"num aircraft\">50</td>") !=
               std::string::npos;
      },
      seconds(15)))
      << page.head << page.body;
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.head,
              HasSubstr("Content-Type: text/html; charset=utf-8\r\n"));
  EXPECT_THAT(page.head,
              HasSubstr("Content-Security-Policy: default-src 'none'; "
                        "script-src 'self'; style-src 'self'; img-src 'self' "
                        "data:; connect-src 'self'; "));
  EXPECT_THAT(page.head, HasSubstr("X-Content-Type-Options: nosniff\r\n"));
  EXPECT_THAT(page.body, HasSubstr("<td class=\"name\">&lt;i&gt;home&lt;/i&gt;"
                                   "</td><td class=\"state up\">up</td>"));
  EXPECT_THAT(page.body, Not(HasSubstr("<i>")));

  const HttpReply api = HttpGet(port, "/api/feeds");
  EXPECT_EQ(api.status, 200);
  // The line end right after the type pins the whole value: a charset parameter would fail here.
  EXPECT_THAT(api.head, HasSubstr("Content-Type: application/json\r\n"));
  EXPECT_THAT(api.head, HasSubstr("Content-Security-Policy: "));
  EXPECT_THAT(api.body,
              HasSubstr("\"name\":\"\\u003ci\\u003ehome\\u003c/i\\u003e\","
                        "\"addr\":\"127.0.0.1:" +
                        std::to_string(sim->port()) + "\",\"up\":true,"));
  EXPECT_THAT(api.body, HasSubstr("\"aircraft\":50,"));
  for (const char* asset : {"/status.js", "/status.css"}) {
    SCOPED_TRACE(asset);
    const HttpReply r = HttpGet(port, asset);
    EXPECT_EQ(r.status, 200);
    EXPECT_THAT(r.head, HasSubstr("Content-Security-Policy: "));
    // A loose lower bound: it shows that the embedded file arrived without tying the test to its
    // exact size.
    EXPECT_GT(r.body.size(), 1000u);
  }
  // The other paths are as they were.
  EXPECT_THAT(HttpGet(port, "/metrics").head,
              Not(HasSubstr("Content-Security")));
  // The page answers to "/" alone; ServeStatus turns down any path it does not know.
  EXPECT_EQ(HttpGet(port, "/index.html").status, 404);
}

}  // namespace
}  // namespace feed_watch
