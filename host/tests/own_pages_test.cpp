/*
 * Checks how page addresses are normalized and compared, so that a URI counts as the application's
 * own page only when it names the same document. page_address gives the form to compare, and
 * is_own_page is tried against look-alikes that differ in one part of the address.
 */
#include "core/gate/own_pages.hpp"

#include <gtest/gtest.h>

namespace folvane {
namespace {

TEST(OwnPages, TheAddressDropsTheFragmentAndGivesABareServerItsPath) {
  EXPECT_EQ(page_address("folvane://localhost/index.html#page-3"),
            "folvane://localhost/index.html");
  EXPECT_EQ(page_address("http://127.0.0.1:5173"), "http://127.0.0.1:5173/");
  // The slash goes between the port and the query; appended at the end it would become part of the
  // query.
  EXPECT_EQ(page_address("http://127.0.0.1:5173?x=1"), "http://127.0.0.1:5173/?x=1");
}

// Addresses that begin with the page's text but name another host, port,
// path or query are not the page.
TEST(OwnPages, OnlyThePageItselfIsOwn) {
  struct Case {
    const char* uri;
    const char* page;
    bool own;
  };
  const Case cases[] = {
      {"folvane://localhost/index.html", "folvane://localhost/index.html", true},
      {"folvane://localhost/index.html#page-3", "folvane://localhost/index.html", true},
      {"folvane://localhost/nonexistent", "folvane://localhost/index.html", false},
      {"folvane://localhost/index.html?x", "folvane://localhost/index.html", false},
      {"folvane://localhost", "folvane://localhost/index.html", false},
      {"folvane://localhost.example.com/index.html", "folvane://localhost/index.html", false},
      {"folvane://localhost:8080/index.html", "folvane://localhost/index.html", false},
      {"folvane://localhost@example.com/index.html", "folvane://localhost/index.html", false},
      {"https://localhost/index.html", "folvane://localhost/index.html", false},
      {"file:///home/user/form.pdf", "folvane://localhost/index.html", false},
      {"about:blank", "folvane://localhost/index.html", false},
      {"data:text/html,<p>", "folvane://localhost/index.html", false},
      {"http://127.0.0.1:5173", "http://127.0.0.1:5173/", true},
      {"http://127.0.0.1:5173/src/main.js", "http://127.0.0.1:5173/", false},
      {"http://127.0.0.1:51730/", "http://127.0.0.1:5173/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_own_page(c.uri, c.page), c.own) << c.uri << " against " << c.page;
  }
}

} // namespace
} // namespace folvane
