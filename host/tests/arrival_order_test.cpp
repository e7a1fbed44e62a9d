#include "core/shell/arrival_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

namespace folvane::shell {
namespace {

platform::SchemeRequest request_to(std::string path) {
  platform::SchemeRequest request;
  request.method = "POST";
  request.path = std::move(path);
  return request;
}

// Whatever order the bodies finish in (a request without one finishes as it
// arrives), each request is handed on with its own body and answer, and only
// once every request made before it is.
TEST(ArrivalOrder, HandsOnInTheOrderMadeWhateverOrderBodiesFinishIn) {
  std::array<std::size_t, 3> finishing{0, 1, 2};
  do {
    std::vector<std::string> handed;
    std::vector<std::string> answered;
    ArrivalOrder order([&](platform::SchemeRequest request, platform::Respond respond) {
      handed.push_back(request.path + ":" + std::string(request.body.begin(), request.body.end()));
      respond({});
    });
    std::vector<ArrivalOrder::Ticket> tickets;
    for (const char* path : {"/a", "/b", "/c"}) {
      tickets.push_back(
          order.arrived(request_to(path), [&answered, path](platform::SchemeResponse) {
            answered.emplace_back(path);
          }));
    }
    std::array<bool, 3> complete{};
    for (std::size_t index : finishing) {
      const std::string body(index + 1, 'x');
      order.completed(tickets[index], {body.begin(), body.end()});
      complete[index] = true;
      const auto ready = std::size_t(std::ranges::find(complete, false) - complete.begin());
      EXPECT_EQ(handed.size(), ready) << "after finishing " << index;
    }
    EXPECT_EQ(handed, (std::vector<std::string>{"/a:x", "/b:xx", "/c:xxx"}));
    EXPECT_EQ(answered, (std::vector<std::string>{"/a", "/b", "/c"}));
  } while (std::ranges::next_permutation(finishing).found);
}

} // namespace
} // namespace folvane::shell
