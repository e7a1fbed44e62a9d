// The least any road can take to put a file into a page: reading it into
// memory the process has not touched before, as a new ArrayBuffer is. Prints
// the median time with the memory zeroed first (a new ArrayBuffer is zeroed)
// and without, in 4 KiB pages and in 2 MiB pages (madvise(MADV_HUGEPAGE)),
// which only code inside the page's process could ask for.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int runs = 5;
constexpr std::size_t huge_page = std::size_t{2} << 20;

struct Way {
  const char* name;
  bool huge_pages;
  bool zero_first;
};

// Milliseconds to map fresh memory and read the whole file into it, or a
// negative number when that failed.
double read_into_fresh_memory(const char* path, std::size_t size, const Way& way) {
  const std::size_t length = (size + huge_page - 1) / huge_page * huge_page;
  const auto start = std::chrono::steady_clock::now();
  void* memory = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    return -1;
  }
  auto* bytes = static_cast<char*>(memory);
  if (way.huge_pages) {
    madvise(bytes, length, MADV_HUGEPAGE);
  }
  if (way.zero_first) {
    std::memset(bytes, 0, size);
  }
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  std::size_t got = 0;
  while (fd >= 0 && got < size) {
    const ssize_t count = read(fd, bytes + got, size - got);
    if (count <= 0) {
      break;
    }
    got += static_cast<std::size_t>(count);
  }
  const auto stop = std::chrono::steady_clock::now();
  if (fd >= 0) {
    close(fd);
  }
  munmap(memory, length);
  return got == size ? std::chrono::duration<double, std::milli>(stop - start).count() : -1;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  const off_t end = fd >= 0 ? lseek(fd, 0, SEEK_END) : -1;
  if (fd >= 0) {
    close(fd);
  }
  if (end <= 0) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const auto size = static_cast<std::size_t>(end);
  const Way ways[] = {{"4 KiB pages, zeroed first (as a new ArrayBuffer)", false, true},
                      {"4 KiB pages", false, false},
                      {"2 MiB pages, zeroed first", true, true}};
  for (const Way& way : ways) {
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
      const double ms = read_into_fresh_memory(argv[1], size, way);
      if (ms < 0) {
        std::fprintf(stderr, "reading %s failed\n", argv[1]);
        return 1;
      }
      times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    std::printf("%s: median %.1f ms\n", way.name, times[runs / 2]);
  }
  return 0;
}
