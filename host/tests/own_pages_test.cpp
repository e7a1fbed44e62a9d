#include "core/own_pages.hpp"

#include <gtest/gtest.h>

namespace folvane {
namespace {

TEST(OwnPages, TheOriginIsSchemeHostAndPortOfTheFirstPage) {
  EXPECT_EQ(own_origin_of("folvane://localhost/index.html"), "folvane://localhost");
  EXPECT_EQ(own_origin_of("http://127.0.0.1:5173/"), "http://127.0.0.1:5173");
  EXPECT_EQ(own_origin_of("http://127.0.0.1:5173"), "http://127.0.0.1:5173");
}

// Addresses that begin with the origin's text but name another host or port
// are someone else's pages.
TEST(OwnPages, OnlyTheOriginAndItsPathsAreOwn) {
  struct Case {
    const char* uri;
    const char* origin;
    bool own;
  };
  const Case cases[] = {
      {"folvane://localhost/index.html", "folvane://localhost", true},
      {"folvane://localhost/index.html#page-3", "folvane://localhost", true},
      {"folvane://localhost", "folvane://localhost", true},
      {"folvane://localhost.example.com/index.html", "folvane://localhost", false},
      {"folvane://localhostx/index.html", "folvane://localhost", false},
      {"folvane://localhost:8080/index.html", "folvane://localhost", false},
      {"folvane://localhost@example.com/", "folvane://localhost", false},
      {"folvane://other/index.html", "folvane://localhost", false},
      {"https://localhost/index.html", "folvane://localhost", false},
      {"file:///home/user/form.pdf", "folvane://localhost", false},
      {"about:blank", "folvane://localhost", false},
      {"data:text/html,<p>", "folvane://localhost", false},
      {"http://127.0.0.1:5173/src/main.js", "http://127.0.0.1:5173", true},
      {"http://127.0.0.1:51730/", "http://127.0.0.1:5173", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_own_page(c.uri, c.origin), c.own) << c.uri << " against " << c.origin;
  }
}

} // namespace
} // namespace folvane
