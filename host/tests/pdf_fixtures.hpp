// Small PDFs written byte by byte, each showing one way a real file goes wrong.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pdf_fixtures {

struct Object {
  int number;
  int generation;
  std::string body;
};

// A file with a correct cross-reference table for `objects` (a number given
// twice is indexed at its last occurrence) and /Root 1 0 R.
inline std::string with_xref(const std::vector<Object>& objects,
                             const std::string& header = "%PDF-1.7\n") {
  std::string file = header;
  int size = 1;
  int highest = 0;
  for (const Object& object : objects) {
    highest = std::max(highest, object.number);
  }
  std::vector<std::pair<std::size_t, int>> at(highest + 1, {0, -1});
  for (const Object& object : objects) {
    at[object.number] = {file.size(), object.generation};
    size = std::max(size, object.number + 1);
    file += std::to_string(object.number) + " " + std::to_string(object.generation) + " obj\n" +
            object.body + "\nendobj\n";
  }
  const std::size_t xref = file.size();
  file += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
  for (int n = 1; n < size; ++n) {
    char entry[21];
    if (at[n].second < 0) {
      std::snprintf(entry, sizeof entry, "%010d %05d f \n", 0, 0);
    } else {
      std::snprintf(entry, sizeof entry, "%010zu %05d n \n", at[n].first, at[n].second);
    }
    file += entry;
  }
  file += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R >>\nstartxref\n" +
          std::to_string(xref) + "\n%%EOF\n";
  return file;
}

inline std::string content_stream(const std::string& data) {
  return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

inline std::string page(const std::string& parent, int contents) {
  return "<< /Type /Page /Parent " + parent + " /MediaBox [0 0 200 200] /Contents " +
         std::to_string(contents) + " 0 R >>";
}

// Catalog, a page tree of two pages (objects 3 and 5), their content (4 and 6).
inline std::vector<Object> two_pages() {
  return {{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
          {2, 0, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>"},
          {3, 0, page("2 0 R", 4)},
          {4, 0, content_stream("0 0 1 rg 10 10 50 50 re f")},
          {5, 0, page("2 0 R", 6)},
          {6, 0, content_stream("1 0 0 rg 20 20 50 50 re f")}};
}

inline std::vector<std::uint8_t> bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

} // namespace pdf_fixtures
