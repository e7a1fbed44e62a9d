/*
 * Exercises reading and writing files through handle_file_command, against real files, links,
 * devices and small file systems. A read has two halves: the command opens the file, and
 * read_opened_file then fetches its bytes, unless the size was unknown and the bytes came at once.
 * The helpers turn any finished result into one text, so most tests compare a path's outcome with
 * "null", a byte count or the system's error text, and then look at the folder for leftovers.
 * Steps that change the user, the limits or the signals of a process run in a forked child, which
 * reports its text through a pipe.
 */
#include "core/files/file_commands.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using folvane::handle_file_command;
using folvane::read_opened_file;
using folvane::ipc::BytesResult;
using folvane::ipc::ErrorResult;
using folvane::ipc::FileResult;
using folvane::ipc::JsonResult;
using folvane::ipc::OpenedFile;
using folvane::ipc::Payload;
using folvane::ipc::Result;
using Bytes = std::vector<std::uint8_t>;

// Serves as both the user id and the group id when a test gives up root.
constexpr uid_t nobody = 65534;

// A fresh folder under /tmp, where an unprivileged user can reach it.
class TempFolder {
public:
  // mkdtemp writes the real name over the X's, so the pattern has to be a mutable string and is
  // the path afterwards. The folder starts with mode 0700, so a test that switches to another user
  // must hand the folder over or open its permissions first.
  TempFolder() {
    std::string pattern = "/tmp/folvane-files-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a folder under /tmp");
    }
    path_ = pattern;
  }
  // Some tests lock the folder with mode 0555, and without root nothing could then be deleted from
  // it, so the owner's rights are put back first. The error_code overloads keep a failed cleanup
  // from throwing out of a destructor.
  ~TempFolder() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  // Gives a string because the commands take their paths as text. A trailing slash in the name is
  // kept, which the "sub/" case relies on.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
  fs::path path_;
};

Payload json_payload(std::string text) {
  Payload payload;
  payload.json = std::move(text);
  return payload;
}

std::string quoted(const std::string& text) {
  return nlohmann::json(text).dump();
}

// Dereferencing is allowed because read_file is a known name, for which the dispatcher returns a
// result even when the arguments are bad.
Result open_file(const std::string& path) {
  return *handle_file_command("read_file", json_payload(R"({"path":)" + quoted(path) + "}"));
}

// read_file as the scheme answers it: the opened file, then its bytes.
Result read_file(const std::string& path) {
  Result result = open_file(path);
  // A FileResult still has to be read. Errors and bytes that were already read at opening pass
  // through unchanged.
  if (auto* opened = std::get_if<FileResult>(&result)) {
    return read_opened_file(std::move(opened->file));
  }
  return result;
}

// Sends the bytes as a JSON list of numbers, so {1,2} goes out as [1,2] and an empty vector as [].
Result write_file(const std::string& path, const Bytes& bytes) {
  std::string list = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) {
      list += ',';
    }
    list += std::to_string(bytes[i]);
  }
  return *handle_file_command(
      "write_file", json_payload(R"({"path":)" + quoted(path) + R"(,"contents":)" + list + "]}"));
}

// As the bridge sends a byte array: the bytes beside the arguments' text.
Result write_file_in_body(const std::string& path, const Bytes& bytes) {
  Payload payload = json_payload(R"({"path":)" + quoted(path) + R"(,"contents":[]})");
  payload.raw = bytes;
  // Ties the body to the empty list in the text. Without the matching key the empty list would be
  // taken at its word and the file would be written empty.
  payload.raw_key = "contents";
  return *handle_file_command("write_file", payload);
}

// What a result amounts to, as one text: the decoded error text, "null", or
// the number of bytes read.
std::string outcome(const Result& result) {
  if (const auto* error = std::get_if<ErrorResult>(&result)) {
    const auto value = nlohmann::json::parse(error->json);
    // Errors are expected to be JSON strings; any other JSON value is marked, so it cannot match
    // an expected text by accident.
    return value.is_string() ? value.get<std::string>() : "non-text error " + error->json;
  }
  if (const auto* json = std::get_if<JsonResult>(&result)) {
    return json->json;
  }
  // std::get throws for a result that is still a FileResult, so an opened file must go through
  // read_opened_file before it is described.
  return std::to_string(std::get<BytesResult>(result).bytes.size()) + " bytes";
}

// Anything but bytes gives an empty vector, so an error looks like an empty file. A test that
// expects empty contents must check the result's type first.
Bytes bytes_read(const Result& result) {
  const auto* bytes = std::get_if<BytesResult>(&result);
  return bytes ? bytes->bytes : Bytes{};
}

// Reads without the commands under test, so a fault in them cannot hide itself. A file that cannot
// be opened gives no bytes.
Bytes file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary and is closed at the end of its statement, before chmod runs. Setting
// the mode last lets a read-only file such as 0444 be filled first, and makes the mode independent
// of the umask.
void put_file(const std::string& path, const Bytes& bytes, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  chmod(path.c_str(), mode);
}

// The iterator leaves out only "." and "..", so a temporary file with a leading dot would be
// listed too.
std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Follows links, and keeps the set-id and sticky bits beside the nine permission bits. If stat
// fails, the zeroed struct gives mode 0.
mode_t mode_of(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// The same size and seed give the same bytes, while tests use different seeds to tell old contents
// from new.
Bytes random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& byte : bytes) {
    byte = static_cast<std::uint8_t>(random());
  }
  return bytes;
}

// Four bytes long, the number some tests pass as the expected size when they build an OpenedFile
// by hand.
const Bytes old_bytes = {'o', 'l', 'd', '\n'};

// Runs `body` in a child process and returns the text it reports: for steps
// that change the whole process, such as its user or its limits.
std::string in_child(const std::function<std::string()>& body) {
  int report_pipe[2];
  if (pipe(report_pipe) != 0) {
    return "pipe failed";
  }
  const pid_t child = fork();
  if (child == 0) {
    close(report_pipe[0]);
    // Expectations that failed in here would be lost with the child, so the body returns its
    // findings as text for the parent to check.
    const std::string report = body();
    const ssize_t written = write(report_pipe[1], report.data(), report.size());
    // Ends the child on the spot. Returning instead would carry on with the test in a second
    // process and run its copy of the TempFolder destructor, deleting the folder the parent still
    // uses.
    _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
  }
  // The read below sees the end of the pipe only once no process holds the write end, so the
  // parent has to close its own copy.
  close(report_pipe[1]);
  std::string report;
  char buffer[4096];
  ssize_t count;
  // Reading comes before waiting, since a child with a report larger than the pipe's buffer would
  // otherwise block for good. A child that is killed before it reports gives an empty text.
  while ((count = read(report_pipe[0], buffer, sizeof buffer)) > 0) {
    report.append(buffer, static_cast<std::size_t>(count));
  }
  close(report_pipe[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return report;
}

// Root ignores permission bits, so as root `body` runs as the user nobody.
std::string unprivileged(const std::function<std::string()>& body) {
  // Without root the body runs in this very process, so it must not change anything that outlasts
  // it.
  if (geteuid() != 0) {
    return body();
  }
  return in_child([&] {
    // Groups go first, because after setuid the process no longer has the right to change them.
    // For root, setuid gives up the saved id as well, and there is no way back, hence the child
    // process.
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) {
      return std::string("could not become nobody");
    }
    return body();
  });
}

// Files and folders the unprivileged user must own; without root they are ours anyway.
void give_to_nobody(const std::string& path) {
  if (geteuid() == 0) {
    // A failed ASSERT in a helper leaves only the helper, so the test goes on with the failure
    // recorded.
    ASSERT_EQ(chown(path.c_str(), nobody, nobody), 0);
  }
}

TEST(FileCommandDispatch, DeclinesEveryOtherName) {
  // Near misses in case, spacing and underscore, plus the empty name and a plugin's command. An
  // empty optional means that the name is not a file command at all.
  for (const std::string_view name : {"Read_file", "READ_FILE", "write_File", "read_file ",
                                      " write_file", "readfile", "", "plugin:dialog|open"}) {
    EXPECT_FALSE(handle_file_command(name, json_payload(R"({"path":"/tmp"})")).has_value()) << name;
  }
  // The length 10 takes in the NUL after the nine letters, so a comparison that stopped at the NUL
  // would wrongly accept the name.
  EXPECT_FALSE(handle_file_command(std::string_view("read_file\0", 10), {}).has_value());
  // An empty payload still gives a result, namely the argument error, because the name alone
  // decides whether the call belongs here.
  EXPECT_TRUE(handle_file_command("read_file", {}).has_value());
  EXPECT_TRUE(handle_file_command("write_file", {}).has_value());
}

TEST(FileCommandDispatch, ArgumentErrorsComeBackAsJsonText) {
  const auto result = handle_file_command("read_file", json_payload("{}"));
  ASSERT_TRUE(result && std::holds_alternative<ErrorResult>(*result));
  EXPECT_EQ(std::get<ErrorResult>(*result).json,
            "\"invalid args `path` for command `read_file`: command read_file missing required "
            "key path\"");
}

TEST(FileCommandDispatch, PathIsTakenBeforeContents) {
  Payload payload;
  // Neither argument can be taken from a bytes payload, so the key named in the error shows which
  // one was tried first.
  payload.kind = Payload::Kind::raw;
  EXPECT_EQ(outcome(*handle_file_command("write_file", payload)),
            "invalid args `path` for command `write_file`: command write_file expected a value "
            "for key path but the IPC call used a bytes payload");
  EXPECT_EQ(outcome(*handle_file_command("write_file", json_payload(R"({"contents":[1]})"))),
            "invalid args `path` for command `write_file`: command write_file missing required "
            "key path");
}

TEST(FileCommands, WrittenBytesReadBackExactly) {
  TempFolder folder;
  Bytes every_value(256);
  for (int i = 0; i < 256; ++i) {
    every_value[i] = static_cast<std::uint8_t>(i);
  }
  // The order matters: the first case creates an empty file, the third writes 3145728 bytes, and
  // the last leaves a single byte, so any tail of the longer file that survived would show.
  const std::vector<Bytes> cases = {{}, every_value, random_bytes(3 << 20, 1), {42}};
  const std::string path = folder / "round-trip.bin";
  // Each case overwrites the one before, shorter after longer included, the
  // bytes as a JSON list and as the request body.
  for (const Bytes& bytes : cases) {
    // Both writers have the same signature, so they can be looped over as function pointers.
    for (const auto write : {write_file, write_file_in_body}) {
      ASSERT_EQ(outcome(write(path, bytes)), "null");
      const Result result = read_file(path);
      ASSERT_TRUE(std::holds_alternative<BytesResult>(result)) << outcome(result);
      EXPECT_EQ(bytes_read(result), bytes) << bytes.size() << " bytes";
    }
  }
  // No temporary file may be left beside the target after the eight writes.
  EXPECT_EQ(entries(folder.path()), std::set<std::string>{"round-trip.bin"});
}

TEST(FileCommands, ReadsFilesThatReportNoSize) {
  const Bytes bytes = bytes_read(read_file("/proc/self/status"));
  // The minimum keeps the range inside the vector when the read failed and gave no bytes; the
  // comparison then fails cleanly.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 5)),
            "Name:");
}

TEST(FileCommands, ReadFailuresGiveTheSystemText) {
  TempFolder folder;
  // The length given to std::string keeps the NUL and the b after it, where a plain literal would
  // end at the NUL. The empty path is passed to the command as it is and counts as a file that
  // does not exist.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {folder / "missing.pdf", "No such file or directory (os error 2)"},
      {"", "No such file or directory (os error 2)"},
      {folder.path().string(), "Is a directory (os error 21)"},
      {folder.path().string() + std::string("/a\0b", 4),
       "file name contained an unexpected NUL byte"},
  };
  for (const auto& [path, text] : cases) {
    EXPECT_EQ(outcome(read_file(path)), text) << path;
  }
}

TEST(FileCommandReadSplit, FailuresComeFromOpeningSoNoFileIsHandedOn) {
  TempFolder folder;
  // Opening a folder for reading succeeds at the system level, and only reading it fails, so the
  // command has to notice the folder itself during the first half.
  for (const std::string& path : {folder / "missing.pdf", folder.path().string(),
                                  folder.path().string() + std::string("/a\0b", 4)}) {
    EXPECT_TRUE(std::holds_alternative<ErrorResult>(open_file(path))) << path;
  }
  put_file(folder / "file.bin", old_bytes);
  const Result opened = open_file(folder / "file.bin");
  ASSERT_TRUE(std::holds_alternative<FileResult>(opened)) << outcome(opened);
  // The hint is the size at the time of opening, here four bytes.
  EXPECT_EQ(std::get<FileResult>(opened).file.size_hint(), old_bytes.size());
}

TEST(FileCommandReadSplit, FilesWithoutAKnownSizeAreReadRightAway) {
  TempFolder folder;
  // An empty file and a /proc file both report size 0 and cannot be told apart by that, so both
  // are read during opening and come back as bytes.
  put_file(folder / "empty.bin", {});
  const Result empty = open_file(folder / "empty.bin");
  ASSERT_TRUE(std::holds_alternative<BytesResult>(empty)) << outcome(empty);
  EXPECT_TRUE(std::get<BytesResult>(empty).bytes.empty());
  // Says size 0 and has bytes: only reading finds them.
  const Result proc = open_file("/proc/self/status");
  ASSERT_TRUE(std::holds_alternative<BytesResult>(proc)) << outcome(proc);
  EXPECT_FALSE(std::get<BytesResult>(proc).bytes.empty());
}

TEST(FileCommandReadSplit, ReadingTakesTheFileAsItIsThenNotAsItWasOpened) {
  TempFolder folder;
  const std::string path = folder / "changing.bin";
  const Bytes longer = random_bytes(100000, 2);
  // Covers both directions: a hint of 4 with 100000 bytes to read, and a hint of 100000 with only
  // 4 left. The hint must neither cut the result short nor pad it.
  const std::vector<std::pair<Bytes, Bytes>> cases = {{old_bytes, longer}, {longer, old_bytes}};
  for (const auto& [when_opened, when_read] : cases) {
    put_file(path, when_opened);
    Result opened = open_file(path);
    ASSERT_TRUE(std::holds_alternative<FileResult>(opened)) << outcome(opened);
    // Rewritten in place, as another program might, between the two halves.
    std::ofstream(path, std::ios::binary | std::ios::in)
        .write(reinterpret_cast<const char*>(when_read.data()),
               static_cast<std::streamsize>(when_read.size()));
    // Opening with ios::in keeps the old length and the same file, so the open descriptor sees the
    // change. After 4 bytes are written over 100000, the rest has to be cut off here.
    fs::resize_file(path, when_read.size());
    EXPECT_EQ(bytes_read(read_opened_file(std::move(std::get<FileResult>(opened).file))), when_read)
        << when_opened.size() << " then " << when_read.size() << " bytes";
  }
}

TEST(FileCommandReadSplit, ReadFailureGivesTheSystemText) {
  // The OpenedFile is built by hand, which gives read_opened_file a valid descriptor whose reads
  // the system refuses.
  TempFolder folder;
  put_file(folder / "file.bin", old_bytes);
  // Open for writing only, so that reading fails.
  OpenedFile write_only(
      folvane::FileDescriptor(::open((folder / "file.bin").c_str(), O_WRONLY | O_CLOEXEC)), 4);
  EXPECT_EQ(outcome(read_opened_file(std::move(write_only))), "Bad file descriptor (os error 9)");
}

TEST(FileCommandReadSplit, OpenedFileClosesWithItsLastOwner) {
  TempFolder folder;
  put_file(folder / "file.bin", old_bytes);
  // F_GETFD fails on a number that is not open and otherwise changes nothing.
  const auto is_open = [](int fd) { return fcntl(fd, F_GETFD) != -1; };
  int fd = -1;
  {
    OpenedFile first(
        folvane::FileDescriptor(::open((folder / "file.bin").c_str(), O_RDONLY | O_CLOEXEC)), 4);
    // The plain number is kept, since no object is left to ask once the block has ended.
    fd = first.fd();
    OpenedFile moved = std::move(first);
    // The moved-from object must give up the number. If it kept it, both destructors would close
    // the same descriptor.
    EXPECT_EQ(first.fd(), -1);
    EXPECT_TRUE(is_open(fd));
  }
  EXPECT_FALSE(is_open(fd));
}

TEST(FileCommands, WriteFailuresGiveTheSystemTextAndCreateNothing) {
  TempFolder folder;
  put_file(folder / "file.bin", old_bytes);
  fs::create_directory(folder.path() / "sub");
  // The paths fail for different reasons: a parent folder that does not exist, a folder as target
  // with and without a trailing slash, and a file used as a folder. In the last case a path cut at
  // its NUL would name "new", and the check of the entries below would find that file.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {folder / "missing/new.pdf", "No such file or directory (os error 2)"},
      {folder / "sub", "Is a directory (os error 21)"},
      {folder / "sub/", "Is a directory (os error 21)"},
      {folder / "file.bin/new.pdf", "Not a directory (os error 20)"},
      {folder.path().string() + std::string("/new\0.pdf", 9),
       "file name contained an unexpected NUL byte"},
  };
  for (const auto& [path, text] : cases) {
    EXPECT_EQ(outcome(write_file(path, {1, 2, 3})), text) << path;
  }
  EXPECT_EQ(entries(folder.path()), (std::set<std::string>{"file.bin", "sub"}));
  EXPECT_TRUE(fs::is_empty(folder.path() / "sub"));
  EXPECT_EQ(file_bytes(folder / "file.bin"), old_bytes);
}

TEST(FileCommands, ArgumentErrorsTouchNoFile) {
  TempFolder folder;
  const std::string existing = folder / "existing.bin";
  put_file(existing, old_bytes);
  // The pair covers a file that could be truncated and one that could be created by mistake, so
  // the contents must be fully checked before the path is opened.
  for (const std::string& path : {existing, folder / "new.bin"}) {
    // Each tail completes the object begun with the path. The last one only closes it, leaving the
    // contents out.
    for (const std::string tail :
         {R"(,"contents":[1,256]})", R"(,"contents":[-1]})", R"(,"contents":[1.5]})", "}"}) {
      const auto result =
          handle_file_command("write_file", json_payload(R"({"path":)" + quoted(path) + tail));
      EXPECT_TRUE(
          outcome(*result).starts_with("invalid args `contents` for command `write_file`: "))
          << tail << ": " << outcome(*result);
    }
  }
  EXPECT_EQ(entries(folder.path()), std::set<std::string>{"existing.bin"});
  EXPECT_EQ(file_bytes(existing), old_bytes);
}

TEST(FileCommands, EmptyContentsTruncatesOrCreates) {
  TempFolder folder;
  put_file(folder / "existing.bin", old_bytes);
  // An empty list is a valid argument and differs from a missing one: it empties the file that
  // exists and creates the one that does not.
  for (const std::string& path : {folder / "existing.bin", folder / "new.bin"}) {
    ASSERT_EQ(outcome(write_file(path, {})), "null");
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);
  }
}

TEST(FileCommands, NewFileModeFollowsTheUmaskExistingModeIsKept) {
  TempFolder folder;
  // Mode 0604 is neither what umask 022 gives (0644) nor what 077 gives (0600), so a file made
  // anew with default rights would be noticed.
  put_file(folder / "existing.bin", old_bytes, 0604);
  const mode_t saved = umask(022);
  ASSERT_EQ(outcome(write_file(folder / "new-022.bin", {1})), "null");
  umask(077);
  ASSERT_EQ(outcome(write_file(folder / "new-077.bin", {1})), "null");
  ASSERT_EQ(outcome(write_file(folder / "existing.bin", {1})), "null");
  // The umask belongs to the whole process and would affect later tests, so it is put back before
  // the modes are compared.
  umask(saved);
  EXPECT_EQ(mode_of(folder / "new-022.bin"), 0644u);
  EXPECT_EQ(mode_of(folder / "new-077.bin"), 0600u);
  EXPECT_EQ(mode_of(folder / "existing.bin"), 0604u);
}

TEST(FileCommands, SymbolicLinksAreWrittenThroughAndStayLinks) {
  TempFolder folder;
  fs::create_directories(folder.path() / "a");
  fs::create_directories(folder.path() / "b");
  put_file(folder / "b/target.bin", old_bytes);
  put_file(folder / "absolute-target.bin", old_bytes);
  // A relative link is resolved from the folder the link stands in, here a, and not from the
  // current folder. The link named chain goes through this one, so it needs that rule at its
  // second step.
  fs::create_symlink("../b/target.bin", folder.path() / "a/relative");
  fs::create_symlink(folder.path() / "absolute-target.bin", folder.path() / "absolute");
  fs::create_symlink("a/relative", folder.path() / "chain");
  // Points at a file that does not exist yet; writing must create b/later.bin and leave the link
  // alone.
  fs::create_symlink("b/later.bin", folder.path() / "dangling");

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/relative", "b/target.bin"},
      {"absolute", "absolute-target.bin"},
      {"chain", "b/target.bin"},
      {"dangling", "b/later.bin"},
  };
  unsigned seed = 0;
  for (const auto& [link, target] : cases) {
    const fs::path link_path = folder.path() / link;
    const fs::path link_text = fs::read_symlink(link_path);
    // A new seed for each case matters because b/target.bin is written twice: with equal bytes, a
    // second write that did nothing would pass.
    const Bytes bytes = random_bytes(1000, ++seed);
    ASSERT_EQ(outcome(write_file(link_path.string(), bytes)), "null") << link;
    EXPECT_TRUE(fs::is_symlink(link_path)) << link;
    EXPECT_EQ(fs::read_symlink(link_path), link_text) << link;
    EXPECT_EQ(file_bytes(folder / target), bytes) << link;
  }
  // The targets' folder is checked as well, since a temporary file could be left there instead of
  // beside the link.
  EXPECT_EQ(entries(folder.path() / "b"), (std::set<std::string>{"later.bin", "target.bin"}));
}

TEST(FileCommands, LinkLoopFailsLikeTheSystem) {
  TempFolder folder;
  fs::create_symlink("two", folder.path() / "one");
  fs::create_symlink("one", folder.path() / "two");
  // A write that followed links without a limit would not return here; the system's own error is
  // expected instead.
  EXPECT_EQ(outcome(write_file(folder / "one", {1})),
            "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(entries(folder.path()), (std::set<std::string>{"one", "two"}));
}

// A file that could keep the command waiting (a pipe with no other end, a
// socket) or stream without end (/dev/zero) is refused at once. Run in a
// child with an alarm, so that a command that waits fails the test instead
// of hanging it.
TEST(FileCommands, SpecialFilesAnswerAtOnce) {
  TempFolder folder;
  const std::string fifo = folder / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string socket_path = folder / "socket";
  // bind creates the socket's entry in the folder. Nothing listens on it, as only the kind of file
  // matters.
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds, and the zeroed struct supplies the closing
  // NUL.
  socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  fs::create_symlink("pipe", folder.path() / "link-to-pipe");

  const std::string not_readable = "not a regular file: a pipe, socket or device cannot be opened";
  const std::string not_writable = "not a regular file: a pipe or socket cannot be saved to";
  struct Case {
    std::string path;
    std::string read;
    std::string write;
  };
  const std::vector<Case> cases = {
      {fifo, not_readable, not_writable},
      {folder / "link-to-pipe", not_readable, not_writable},
      {socket_path, not_readable, not_writable},
      {"/dev/zero", not_readable, "null"},
      // A device is written in place: it stays what it is.
      {"/dev/null", not_readable, "null"},
  };
  for (const Case& c : cases) {
    const std::string report = in_child([&] {
      // The signal's default action kills the child after ten seconds, so a command that waits
      // gives an empty report and fails the comparison.
      alarm(10);
      return outcome(read_file(c.path)) + " | " + outcome(write_file(c.path, {'h', 'i'}));
    });
    EXPECT_EQ(report, c.read + " | " + c.write) << c.path;
  }
  close(listener);
  // Neither the failed writes nor the one to /dev/null may have put a regular file in the place of
  // a special one.
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(entries(folder.path()), (std::set<std::string>{"link-to-pipe", "pipe", "socket"}));
}

// The limit is checked before any memory is taken: under a memory limit
// smaller than the file, a file just over it is "too large", not "out of memory".
TEST(FileCommands, FileOverTheLimitIsRefusedBeforeReading) {
  TempFolder folder;
  const std::string path = folder / "huge.bin";
  // A file of exactly 1073741824 bytes passes the size check and then fails for lack of memory,
  // which shows that the limit itself is still allowed. One byte more is refused by size, before
  // the memory is asked for.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {folvane::max_file_size, "out of memory"},
      {folvane::max_file_size + 1,
       "file too large: 1073741825 bytes, more than the limit of 1073741824 bytes (1 GiB)"},
      {std::uint64_t{2} << 30,
       "file too large: 2147483648 bytes, more than the limit of 1073741824 bytes (1 GiB)"},
  };
  for (const auto& [size, text] : cases) {
    put_file(path, {});
    fs::resize_file(path, size); // sparse: takes no disk
    const std::string report = in_child([&] {
      std::ifstream statm("/proc/self/statm");
      std::size_t pages = 0;
      statm >> pages;
      // The first number in statm is the address space already in use, in pages. Adding 256 MiB
      // leaves the child room to work but far less than the 1 GiB file needs.
      const rlim_t room = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{256} << 20);
      const rlimit limit{room, room};
      setrlimit(RLIMIT_AS, &limit);
      return outcome(read_file(path));
    });
    EXPECT_EQ(report, text) << size;
  }
}

// A file that says nothing of its size is read up to the limit and no further.
TEST(FileCommands, ReadOfUnknownSizeStopsAtTheLimit) {
  // Built by hand because read_file refuses devices. A hint of 0 stands for an unknown size, so
  // the limit has to be enforced while reading, and the message can give no actual size.
  OpenedFile endless(folvane::FileDescriptor(::open("/dev/zero", O_RDONLY | O_CLOEXEC)), 0);
  EXPECT_EQ(outcome(read_opened_file(std::move(endless))),
            "file too large: more than the limit of 1073741824 bytes (1 GiB)");
}

TEST(FileCommands, ProcFilesAreReadAndWrittenInPlace) {
  // In a child: the name written is the process's own.
  const std::string report = in_child([] {
    const std::string written = outcome(write_file("/proc/self/comm", {'f', 'v', '-', 'x'}));
    const Bytes name = bytes_read(read_file("/proc/self/comm"));
    return written + " | " + std::string(name.begin(), name.end());
  });
  // The newline is added by the kernel when the name is read; four bytes were written.
  EXPECT_EQ(report, "null | fv-x\n");
}

// Every name of a file with several sees the new bytes: the file is written
// in place, not replaced under one name.
TEST(FileCommands, FileWithSeveralNamesIsWrittenInPlace) {
  TempFolder folder;
  const std::string path = folder / "doc.pdf";
  put_file(path, old_bytes, 0640);
  fs::create_hard_link(path, folder.path() / "other-name.pdf");
  const auto inode = [](const std::string& name) {
    struct stat info {};
    stat(name.c_str(), &info);
    return info.st_ino;
  };
  // Taken before the write: the same inode afterwards means that the file itself was changed and
  // no new one took its name.
  const ino_t before = inode(path);
  const Bytes bytes = random_bytes(5000, 4);
  ASSERT_EQ(outcome(write_file(path, bytes)), "null");
  EXPECT_EQ(file_bytes(folder / "other-name.pdf"), bytes);
  EXPECT_EQ(inode(path), before);
  EXPECT_EQ(fs::hard_link_count(path), 2u);
  EXPECT_EQ(mode_of(path), 0640u);
  EXPECT_EQ(entries(folder.path()), (std::set<std::string>{"doc.pdf", "other-name.pdf"}));
}

// A failure while writing (a file size limit, as a full disk would) keeps
// the previous file and leaves nothing beside it, whichever temporary file
// the file system allows.
TEST(FileCommands, FailureMidWriteKeepsThePreviousFile) {
  // write_bytes is called directly because its last argument selects the kind of temporary file,
  // which the command's own arguments do not.
  for (const auto kind : {folvane::TempFileKind::unnamed, folvane::TempFileKind::named}) {
    TempFolder folder;
    const std::string path = folder / "project.folvane";
    put_file(path, old_bytes);
    const Bytes bytes = random_bytes(3 << 20, 9);
    const std::string report = in_child([&] {
      // Going over the file size limit normally kills the process. With the signal ignored the
      // write fails with error 27 instead, and the command gets to clean up.
      signal(SIGXFSZ, SIG_IGN);
      // One MiB is less than the 3 MiB to be written, so the failure comes partway through.
      const rlimit limit{1 << 20, 1 << 20};
      setrlimit(RLIMIT_FSIZE, &limit);
      return outcome(folvane::write_bytes(path, bytes, kind));
    });
    EXPECT_EQ(report, "File too large (os error 27)");
    EXPECT_EQ(file_bytes(path), old_bytes);
    EXPECT_EQ(entries(folder.path()), std::set<std::string>{"project.folvane"});
    // And when nothing stops it, either way replaces the file, or makes a new one.
    ASSERT_EQ(outcome(folvane::write_bytes(path, bytes, kind)), "null");
    ASSERT_EQ(outcome(folvane::write_bytes(folder / "new.bin", bytes, kind)), "null");
    EXPECT_EQ(file_bytes(path), bytes);
    EXPECT_EQ(file_bytes(folder / "new.bin"), bytes);
    EXPECT_EQ(entries(folder.path()), (std::set<std::string>{"new.bin", "project.folvane"}));
  }
}

// A crash during a save (here the process killed by the file size limit's
// signal, midway through writing) leaves the old file and nothing else.
TEST(FileCommands, CrashMidWriteLeavesNoTemporaryFile) {
  TempFolder folder;
  const std::string path = folder / "project.folvane";
  put_file(path, old_bytes);
  // Saves once over an existing file and once under a new name; the second must not appear in the
  // folder at all.
  for (const std::string& target : {path, folder / "new.folvane"}) {
    const std::string report = in_child([&] {
      // The signal that kills the child would normally also write a core file, which this turns
      // off.
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      const rlimit limit{1 << 20, 1 << 20};
      setrlimit(RLIMIT_FSIZE, &limit);
      return outcome(write_file(target, random_bytes(3 << 20, 9)));
    });
    // The child sends its report only after the write returns, so an empty text shows that it died
    // before that.
    EXPECT_EQ(report, "") << "the child should have died writing " << target;
  }
  EXPECT_EQ(file_bytes(path), old_bytes);
  EXPECT_EQ(entries(folder.path()), std::set<std::string>{"project.folvane"});
}

// A file system of its own for a test, `size` large (tmpfs's "5m"), mounted
// on a fresh folder; mounting needs root.
class SmallFileSystem {
public:
  explicit SmallFileSystem(const std::string& size) {
    // A failed mount does not throw; it is kept with its reason, so the test can skip itself or
    // fall back to an ordinary folder.
    if (mount("tmpfs", folder_.path().c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0) {
      mounted_ = true;
    } else {
      why_not_ = "cannot mount a tmpfs (" + std::string(strerror(errno)) + "); it needs root";
    }
  }
  // A destructor's body runs before the members are destroyed, so the file system is unmounted
  // before TempFolder removes the folder beneath it. MNT_DETACH lets go even if something there is
  // still in use.
  ~SmallFileSystem() {
    if (mounted_) {
      umount2(folder_.path().c_str(), MNT_DETACH);
    }
  }
  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  std::string operator/(const std::string& name) const { return folder_ / name; }
  const fs::path& path() const { return folder_.path(); }

private:
  TempFolder folder_;
  bool mounted_ = false;
  std::string why_not_;
};

// On a full disk a file is never left half-written: a file with two names is
// written in place only once room for all of the new bytes is reserved, and
// a file with one name is replaced only by a complete copy. Room its old
// bytes take counts for the new ones.
TEST(FileCommands, FullDiskLeavesTheOldBytes) {
  constexpr std::size_t mib = std::size_t{1} << 20;
  struct Case {
    const char* name;
    bool two_names;
    std::size_t new_size;
    // Also chooses the bytes expected afterwards: the new ones after "null", the old ones after an
    // error.
    const char* outcome;
  };
  // The disk holds 5 MiB, of which the old file takes 1, leaving about 4. Writing 4.5 MiB in place
  // fits, because the old file's own MiB is reused, but a separate copy of 4.5 does not. A copy of
  // 3 fits beside the old file, and 8 fits neither way.
  for (const Case& c : {
           Case{"two names, more than the disk holds", true, 8 * mib,
                "No space left on device (os error 28)"},
           Case{"two names, fitting with the old blocks", true, 4 * mib + mib / 2, "null"},
           Case{"one name, no room for a copy beside it", false, 4 * mib + mib / 2,
                "No space left on device (os error 28)"},
           Case{"one name, room for a copy", false, 3 * mib, "null"},
       }) {
    // A new disk for each case, so the free space does not depend on what the case before left.
    SmallFileSystem disk("5m");
    if (!disk.mounted()) {
      GTEST_SKIP() << disk.why_not();
    }
    const std::string path = disk / "form.pdf";
    const Bytes old = random_bytes(mib, 1);
    put_file(path, old);
    if (c.two_names) {
      fs::create_hard_link(path, disk.path() / "other-name.pdf");
    }
    const Bytes bytes = random_bytes(c.new_size, 2);
    EXPECT_EQ(outcome(write_file_in_body(path, bytes)), c.outcome) << c.name;
    const Bytes& expected = std::string(c.outcome) == "null" ? bytes : old;
    EXPECT_TRUE(file_bytes(path) == expected) << c.name << ": " << fs::file_size(path) << " bytes";
    if (c.two_names) {
      // The second name must show the same bytes, which a replacement under the first name alone
      // would not give.
      EXPECT_TRUE(file_bytes(disk / "other-name.pdf") == expected) << c.name;
    }
    const std::set<std::string> names = c.two_names
                                            ? std::set<std::string>{"form.pdf", "other-name.pdf"}
                                            : std::set<std::string>{"form.pdf"};
    EXPECT_EQ(entries(disk.path()), names) << c.name;
  }
}

// The extended attributes of a file as name → value.
std::map<std::string, std::string> attributes_of(const std::string& path) {
  std::map<std::string, std::string> found;
  // listxattr returns the names one after another, each ended by a NUL. Linux allows at most 64
  // KiB for a list of names or for one value, so these buffers are large enough.
  std::string names(65536, '\0');
  const ssize_t length = listxattr(path.c_str(), names.data(), names.size());
  // A failed call gives a negative length, which is tested before the cast to an unsigned type;
  // the map then stays empty.
  for (std::size_t at = 0; length > 0 && at < static_cast<std::size_t>(length);) {
    const std::string name(names.c_str() + at);
    std::string value(65536, '\0');
    const ssize_t size = getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    // Cuts the buffer to the size reported. A value that cannot be read becomes an empty text,
    // since resizing to -1 would throw.
    value.resize(static_cast<std::size_t>(std::max<ssize_t>(size, 0)));
    found[name] = value;
    // The extra one steps over the NUL that ends the name.
    at += name.size() + 1;
  }
  return found;
}

// An access ACL as the kernel stores it: owner rw, the user nobody r, group
// r (through the mask), others nothing.
std::string access_acl_giving_nobody_read() {
  // Two 16-bit fields and one 32-bit field make 8 bytes without padding, so the array can be
  // appended as raw memory: 4 bytes of version and five entries give 44.
  struct Entry {
    std::uint16_t tag;
    std::uint16_t perm;
    std::uint32_t id;
  };
  // Fills the id of the entries that name no particular user; only the second entry carries a real
  // id.
  constexpr std::uint32_t no_id = 0xffffffff;
  const std::uint32_t version = 2;
  const Entry entries[] = {
      {0x01, 6, no_id}, {0x02, 4, nobody}, {0x04, 4, no_id}, {0x10, 4, no_id}, {0x20, 0, no_id}};
  std::string acl(reinterpret_cast<const char*>(&version), sizeof version);
  acl.append(reinterpret_cast<const char*>(entries), sizeof entries);
  return acl;
}

// A file replaced by a new one keeps what it carried besides its bytes: a
// user attribute and its ACL (and so its security label, kept the same way).
TEST(FileCommands, ReplacementKeepsExtendedAttributesAndAcls) {
  SmallFileSystem disk("16m");
  TempFolder plain;
  // The mounted tmpfs is preferred; without root the test still runs in an ordinary folder, if
  // that keeps user attributes.
  const std::string path = disk.mounted() ? disk / "signed.pdf" : plain / "signed.pdf";
  put_file(path, old_bytes, 0640);
  const std::string note = "checked by Ann";
  if (setxattr(path.c_str(), "user.note", note.data(), note.size(), 0) != 0) {
    GTEST_SKIP() << "this file system keeps no user attributes: " << strerror(errno);
  }
  const std::string acl = access_acl_giving_nobody_read();
  // Setting the ACL may fail on some file systems. The test then goes on with the user attribute
  // alone, and the check near the end allows for either.
  const bool with_acl =
      setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
  // Recorded after both attributes are set, so the comparison covers them and whatever else the
  // system attached to the file.
  const auto before = attributes_of(path);
  struct stat old_info {};
  ASSERT_EQ(stat(path.c_str(), &old_info), 0);

  const Bytes bytes = random_bytes(70000, 5);
  ASSERT_EQ(outcome(write_file_in_body(path, bytes)), "null");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_NE(info.st_ino, old_info.st_ino) << "replaced, not written in place";
  EXPECT_EQ(file_bytes(path), bytes);
  EXPECT_EQ(attributes_of(path), before);
  EXPECT_EQ(before.at("user.note"), note);
  EXPECT_EQ(before.contains("system.posix_acl_access"), with_acl);
  // Compared with the mode read after the ACL was set and not with 0640, because an ACL's mask
  // shows up in the group bits.
  EXPECT_EQ(info.st_mode & 07777, old_info.st_mode & 07777);
}

// Where the replacement cannot be given the file's owner (another user's
// file, writable by all, in a folder of ours), the file is written in place
// and stays that user's.
TEST(FileCommandPermissions, FileWhoseOwnerCannotBeGivenIsWrittenInPlace) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "another user's file needs root to set up";
  }
  TempFolder folder;
  // The folder goes to nobody, so a new file could be created there, while the file stays root's.
  // That leaves the owner as the obstacle to replacing it.
  give_to_nobody(folder.path());
  const std::string path = folder / "shared.pdf";
  put_file(path, old_bytes, 0666);
  const Bytes bytes = random_bytes(5000, 6);
  EXPECT_EQ(unprivileged([&] { return outcome(write_file(path, bytes)); }), "null");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // A replacement made by nobody would belong to nobody, so user 0 shows that the original file
  // was kept.
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(file_bytes(path), bytes);
  EXPECT_EQ(entries(folder.path()), std::set<std::string>{"shared.pdf"});
}

TEST(FileCommands, ExistingOwnerIsKept) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "giving a file to another user needs root";
  }
  TempFolder folder;
  const std::string path = folder / "owned.bin";
  put_file(path, old_bytes, 0640);
  // The write below runs as root, so a replacement would belong to root unless the old owner and
  // group were carried over.
  ASSERT_EQ(chown(path.c_str(), nobody, nobody), 0);
  ASSERT_EQ(outcome(write_file(path, {1, 2})), "null");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, nobody);
  EXPECT_EQ(info.st_gid, nobody);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(FileCommandPermissions, ReadOnlyFileIsRefusedAndUnchanged) {
  TempFolder folder;
  // The folder belongs to the user and would allow the name to be replaced, so the refusal must
  // come from the file's own mode.
  give_to_nobody(folder.path());
  const std::string path = folder / "read-only.pdf";
  put_file(path, old_bytes, 0444);
  give_to_nobody(path);
  EXPECT_EQ(unprivileged([&] {
              return outcome(write_file(path, {1, 2, 3}));
            }),
            "Permission denied (os error 13)");
  EXPECT_EQ(file_bytes(path), old_bytes);
  EXPECT_EQ(entries(folder.path()), std::set<std::string>{"read-only.pdf"});
}

TEST(FileCommandPermissions, UnreadableFileIsRefused) {
  TempFolder folder;
  give_to_nobody(folder.path());
  const std::string path = folder / "secret.pdf";
  // The owner may write but not read, so opening for reading has to fail.
  put_file(path, old_bytes, 0200);
  give_to_nobody(path);
  EXPECT_EQ(unprivileged([&] { return outcome(read_file(path)); }),
            "Permission denied (os error 13)");
}

TEST(FileCommandPermissions, NewFileInLockedFolderIsRefused) {
  TempFolder folder;
  // Mode 0555 lets anyone enter and list the folder but lets no ordinary user create a file in it.
  fs::permissions(folder.path(), fs::perms(0555));
  EXPECT_EQ(unprivileged([&] { return outcome(write_file(folder / "new.pdf", {1})); }),
            "Permission denied (os error 13)");
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

// Where the folder does not let the name be replaced but the file itself is
// writable, the file is written in place as before.
TEST(FileCommandPermissions, WritableFileInFolderThatForbidsReplacing) {
  struct Case {
    const char* name;
    fs::perms folder_mode;
    bool file_ours; // else another user's file, writable by all
  };
  // In the locked folder no new file can be created at all. In the sticky one nobody may create
  // files, but may not rename one over a file that belongs to someone else. Both end in a write to
  // the existing file.
  for (const Case& c : {Case{"locked folder", fs::perms(0555), true},
                        Case{"sticky folder", fs::perms(01777), false}}) {
    if (geteuid() != 0 && !c.file_ours) {
      continue; // another user's file needs root to set up
    }
    TempFolder folder;
    const std::string path = folder / "doc.pdf";
    put_file(path, old_bytes, c.file_ours ? 0640 : 0666);
    if (c.file_ours) {
      give_to_nobody(path);
    }
    // Comes after the file is made, because without root a locked folder would refuse put_file as
    // well.
    fs::permissions(folder.path(), c.folder_mode);
    const Bytes bytes = random_bytes(5000, 3);
    EXPECT_EQ(unprivileged([&] { return outcome(write_file(path, bytes)); }), "null") << c.name;
    EXPECT_EQ(file_bytes(path), bytes) << c.name;
    EXPECT_EQ(mode_of(path), c.file_ours ? 0640u : 0666u) << c.name;
    EXPECT_EQ(entries(folder.path()), std::set<std::string>{"doc.pdf"}) << c.name;
  }
}

TEST(ErrorJson, QuotesAnyTextAsValidJson) {
  using folvane::ipc::json_quote;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"plain text (os error 2)", R"j("plain text (os error 2)")j"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\n\t\r\b\f", R"("\n\t\r\b\f")"},
      {std::string("\x01\x1f\x00\x7f", 4), "\"\\u0001\\u001f\\u0000\x7f\""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      // Bytes that are not UTF-8 become U+FFFD, one per byte.
      {"a\xFF"
       "b",
       R"("a\ufffdb")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
  };
  for (const auto& [text, json] : cases) {
    EXPECT_EQ(json_quote(text), json) << text;
  }
}

} // namespace
