#include "core/pdf/shown_pages.hpp"

#include <qpdf/QPDFObjGen.hh>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace folvane {
namespace {

using Shown = std::optional<QPDFObjectHandle>;

// PDF.js takes a node without /Kids for a page whatever its /Type.
bool is_leaf(QPDFObjectHandle node) {
  return node.getKey("/Type").isNameAndEquals("/Page") || !node.hasKey("/Kids");
}

// PDF.js reads every number as a double: 2.0 is a count, 2.5 is not.
std::optional<long long> node_count(QPDFObjectHandle node) {
  QPDFObjectHandle count = node.getKey("/Count");
  if (count.isInteger()) {
    return count.getIntValue() < 0 ? std::nullopt : std::optional(count.getIntValue());
  }
  if (count.isReal()) {
    const double value = count.getNumericValue();
    if (value >= 0 && value == std::floor(value) && value < 9e15) {
      return static_cast<long long>(value);
    }
  }
  return std::nullopt;
}

// PDF.js's lookup of the page at one index. The counts it has learnt (a
// page's 1, a node's /Count) outlast one lookup and let later ones step over
// a node without reading it again, as PDF.js's cache does.
class IndexLookup {
public:
  explicit IndexLookup(QPDFObjectHandle top) : top_(top) {}

  Shown page_at(long long index) {
    // A node, or the kids of one still to visit from `next_kid` on: kids are
    // taken one at a time, so a walk costs only the kids it reaches.
    struct Entry {
      QPDFObjectHandle node;
      bool by_reference;
      QPDFObjectHandle kids;
      int next_kid;
    };
    std::vector<Entry> to_visit{{top_, false, QPDFObjectHandle::newNull(), 0}};
    std::set<QPDFObjGen> visited;
    if (top_.isIndirect()) {
      visited.insert(top_.getObjGen());
    }
    long long current = 0;
    while (!to_visit.empty()) {
      Entry entry = to_visit.back();
      to_visit.pop_back();
      if (entry.kids.isArray()) {
        QPDFObjectHandle kid = entry.kids.getArrayItem(entry.next_kid);
        if (entry.next_kid + 1 < entry.kids.getArrayNItems()) {
          to_visit.push_back({entry.node, false, entry.kids, entry.next_kid + 1});
        }
        entry = {kid, kid.isIndirect(), QPDFObjectHandle::newNull(), 0};
      }
      QPDFObjectHandle node = entry.node;
      if (entry.by_reference) {
        const QPDFObjGen reference = node.getObjGen();
        if (auto known = counts_.find(reference);
            known != counts_.end() && current + known->second <= index) {
          current += known->second;
          continue;
        }
        if (!visited.insert(reference).second) {
          return std::nullopt;
        }
        if (node.isDictionary() && is_leaf(node)) {
          counts_.emplace(reference, 1);
          if (current == index) {
            return node;
          }
          ++current;
          continue;
        }
        to_visit.push_back({node, false, QPDFObjectHandle::newNull(), 0});
        continue;
      }
      if (!node.isDictionary()) {
        return std::nullopt;
      }
      if (auto count = node_count(node)) {
        if (node.isIndirect()) {
          counts_.emplace(node.getObjGen(), *count);
        }
        if (current + *count <= index) {
          current += *count;
          continue;
        }
      }
      QPDFObjectHandle kids = node.getKey("/Kids");
      if (!kids.isArray()) {
        if (!is_leaf(node)) {
          return std::nullopt;
        }
        if (current == index) {
          return node;
        }
        ++current;
        continue;
      }
      // The kids wholly before the page asked for are stepped over at once
      // once all are counted, as a walk through them would one by one.
      const int first_kid = kids_before(node, kids, index - current, current);
      if (first_kid < kids.getArrayNItems()) {
        to_visit.push_back({node, false, kids, first_kid});
      }
    }
    return std::nullopt;
  }

private:
  // The pages held by the kids before each kid of `node`, or nullptr while
  // some kid is not counted yet. The root may be a direct object: it is
  // kept under the object number no object has.
  const std::vector<long long>* pages_before(QPDFObjectHandle node, QPDFObjectHandle kids) {
    if (!node.isIndirect() && !node.isSameObjectAs(top_)) {
      return nullptr;
    }
    const QPDFObjGen key = node.isIndirect() ? node.getObjGen() : QPDFObjGen();
    if (auto known = pages_before_.find(key); known != pages_before_.end()) {
      return &known->second;
    }
    std::vector<long long> sums{0};
    for (QPDFObjectHandle kid : kids.aitems()) {
      auto count = kid.isIndirect() ? counts_.find(kid.getObjGen()) : counts_.end();
      if (count == counts_.end()) {
        return nullptr;
      }
      sums.push_back(sums.back() + count->second);
    }
    return &pages_before_.emplace(key, std::move(sums)).first->second;
  }

  // How many kids of `node` lie wholly within the next `pages` pages,
  // adding the pages they hold to `current`.
  int kids_before(QPDFObjectHandle node, QPDFObjectHandle kids, long long pages,
                  long long& current) {
    const std::vector<long long>* sums = pages >= 0 ? pages_before(node, kids) : nullptr;
    if (!sums) {
      return 0;
    }
    const auto beyond = std::upper_bound(sums->begin(), sums->end(), pages);
    const auto first = static_cast<int>(beyond - sums->begin()) - 1;
    current += (*sums)[first];
    return first;
  }

  QPDFObjectHandle top_;
  std::map<QPDFObjGen, long long> counts_;
  std::map<QPDFObjGen, std::vector<long long>> pages_before_;
};

// PDF.js's walk when /Count fails it: every kid in order, ending after the
// first one that is no page or leads back to a node already met.
std::vector<Shown> pages_until_first_fault(QPDFObjectHandle top) {
  struct Level {
    QPDFObjectHandle node;
    int next_kid;
  };
  std::vector<Level> levels{{top, 0}};
  std::set<QPDFObjGen> visited;
  if (top.isIndirect()) {
    visited.insert(top.getObjGen());
  }
  std::vector<Shown> pages;
  while (!levels.empty()) {
    const std::size_t at = levels.size() - 1;
    QPDFObjectHandle kids = levels[at].node.getKey("/Kids");
    if (!kids.isArray()) {
      pages.push_back(is_leaf(levels[at].node) ? Shown(levels[at].node) : std::nullopt);
      break;
    }
    if (levels[at].next_kid >= kids.getArrayNItems()) {
      levels.pop_back();
      continue;
    }
    QPDFObjectHandle kid = kids.getArrayItem(levels[at].next_kid);
    if ((kid.isIndirect() && !visited.insert(kid.getObjGen()).second) || !kid.isDictionary()) {
      pages.push_back(std::nullopt);
      break;
    }
    if (is_leaf(kid)) {
      pages.push_back(kid);
    } else {
      levels.push_back({kid, 0});
    }
    ++levels[at].next_kid;
  }
  return pages;
}

} // namespace

std::vector<Shown> shown_pages(QPDFObjectHandle top) {
  const std::optional<long long> count = node_count(top);
  IndexLookup lookup(top);
  if (!count) {
    return pages_until_first_fault(top);
  }
  // PDF.js reads the first page, then the last one /Count promises: only if
  // that fails does it walk the kids instead.
  const Shown first = *count > 0 ? lookup.page_at(0) : std::nullopt;
  const Shown last = *count > 1 ? lookup.page_at(*count - 1) : first;
  if (*count > 1 && !last) {
    return pages_until_first_fault(top);
  }
  std::vector<Shown> pages;
  pages.reserve(static_cast<std::size_t>(std::min(*count, 1LL << 20)));
  for (long long index = 0; index < *count; ++index) {
    pages.push_back(index == 0 ? first : index == *count - 1 ? last : lookup.page_at(index));
  }
  return pages;
}

} // namespace folvane
