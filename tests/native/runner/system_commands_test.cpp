// System information, temporary files and whole-file reads.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "framework/call_bytes.h"
#include "runner_test_support.h"
#include "shell/system_commands.h"

namespace velmo::shell {
namespace {

using test::ScopedEnv;
using test::ScratchDir;
namespace fs = std::filesystem;

// Runs the system-information, temporary-file and file-read commands against the real file system
// and compares exact results and error texts. Tests build their files in scratch folders and
// redirect PATH or TMPDIR before the call, since the commands follow the environment of that
// moment. Writes land in a folder named after the effective user id under TMPDIR; reads are tried
// without a folder and confined to one. The helper below returns the names directly inside a
// folder, in no set order, and mostly serves to show that a refused or failed write left nothing
// behind.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

TEST(SystemInfo, ReportsLinuxAndTheHostname) {
  // The zeroed buffer and the length one short of its size keep the name terminated even if
  // gethostname has to cut it.
  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  EXPECT_EQ(get_system_info(), (Json{{"os", "linux"}, {"hostname", name}}));
  ScratchDir empty;
  // With PATH at an empty folder no program can be found by name, and the hostname then falls back
  // to "unknown" instead of failing the whole command.
  ScopedEnv path("PATH", empty.path().string());
  EXPECT_EQ(get_system_info(), (Json{{"os", "linux"}, {"hostname", "unknown"}}));
}

// Two dots in a row are refused anywhere in the name, even in "a..b", and so are both kinds of
// slash.
TEST(WriteTempFile, RefusesNamesThatLeaveTheFolder) {
  ScratchDir temp;
  ScopedEnv tmpdir("TMPDIR", temp.path().string());
  for (const char* name : {"..", "a..b", "../escape", "x/y", "/abs", "x\\y", "..\\y", "trailing.."}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(write_temp_file(name, {1, 2}).error(), "Invalid file name: path traversal not allowed");
  }
  // Not even the per-user folder exists, so the name is checked before anything is created.
  EXPECT_TRUE(listing(temp.path()).empty());
}

TEST(WriteTempFile, WritesTheWholeContentUnderTheTemporaryFolder) {
  ScratchDir temp;
  ScopedEnv tmpdir("TMPDIR", temp.path().string());
  const fs::path folder = temp.path() / ("velmo-" + std::to_string(::geteuid()));
  const std::string expected_path = (folder / "velmo-img-1700000000000.png").string();
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {
      {"every byte value", [] { Bytes all; for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b)); return all; }()},
      {"shorter content replaces longer", {7, 7}},
      {"empty data makes an empty file", {}},
  };
  // The cases write to the same file one after another, so their order matters: 256 bytes, then 2,
  // then none. A write that did not cut the old content would leave bytes of the longer one
  // behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write_temp_file("velmo-img-1700000000000.png", c.data).value(), expected_path);
    const std::string written = test::read_file(expected_path);
    EXPECT_EQ(Bytes(written.begin(), written.end()), c.data);
  }
  // Exactly one entry: repeated writes replace the file and leave no helper files beside it.
  EXPECT_EQ(listing(folder), std::vector<std::string>{"velmo-img-1700000000000.png"});
}

// The command as the page calls it: the bytes go ahead of the call in pieces,
// and the call names them; the name is checked as for any bytes.
TEST(WriteTempFile, WritesTheBytesSentAheadOfTheCallUnderTheSameChecks) {
  // The page's side of a call: it accepts each delivery and hands out the bytes kept under an id.
  // The call itself carries only that id, so the command has to fetch the bytes here.
  struct Page : ChannelSink {
    bool deliver(std::uint64_t, std::string) override { return true; }
    std::optional<Bytes> take_call_bytes(std::string_view id) override { return sent.take(id); }
    CallBytes sent;
  };
  // Records the outcome. An empty rejected text alone does not prove success, as it is also the
  // starting value; reading resolved as a string further down throws if no answer came.
  struct Answer : Responder {
    void resolve(Json value) override { resolved = std::move(value); }
    void reject(const std::string& text) override { rejected = text; }
    Json resolved;
    std::string rejected;
  };
  ScratchDir temp;
  ScopedEnv tmpdir("TMPDIR", temp.path().string());
  // Two full pieces and a tail of three bytes, so both the joining of pieces and a short last
  // piece are exercised.
  Bytes photo(2 * kBytesPieceSize + 3);
  // The values run 0, 4, 8, 13 and so on, wrapping at 256, so swapped or shifted pieces can show
  // where a constant filler would hide them.
  for (std::size_t at = 0; at < photo.size(); ++at) photo[at] = static_cast<std::uint8_t>(at * 31 / 7);
  // Makes one complete call with its own page and answer: the pieces are stored first, then the
  // command runs. The answer is read as soon as the command returns, so this relies on the command
  // answering before it returns.
  const auto call = [&](const std::string& id, const std::string& file_name) {
    auto page = std::make_shared<Page>();
    for (std::size_t index = 0; index < bytes_piece_count(photo.size()); ++index) {
      const std::size_t offset = index * kBytesPieceSize;
      // A piece is addressed as id/total size/index, so the first piece of call b2 is "b2/", the
      // photo's size, then "/0".
      const std::string where = id + "/" + std::to_string(photo.size()) + "/" + std::to_string(index);
      EXPECT_FALSE(page->sent.keep_piece(where, std::span(photo).subspan(offset, std::min(kBytesPieceSize, photo.size() - offset))));
    }
    auto answer = std::make_shared<Answer>();
    Invoke invoke("write_temp_file", InvokeBody{{{"fileName", file_name}, {"data", std::string(kCallBytesPrefix) + id}}, false},
                  answer, page);
    write_temp_file_command(invoke);
    // Taking the bytes a second time must find nothing. This holds for the refused call too, so
    // the command has to claim them even when it rejects the name.
    EXPECT_FALSE(page->sent.take(id)) << "the bytes outlived the call";
    return answer;
  };

  const auto refused = call("a1", "../photo.jpg");
  EXPECT_EQ(refused->rejected, "Invalid file name: path traversal not allowed");
  EXPECT_TRUE(listing(temp.path()).empty());

  const auto written = call("b2", "velmo-img-1700000000000.jpg");
  // Stops here on a rejection, because the next line needs the resolved path.
  ASSERT_EQ(written->rejected, "");
  const std::string content = test::read_file(written->resolved.get<std::string>());
  // A plain truth check, so that a mismatch does not print the whole photo.
  EXPECT_TRUE(Bytes(content.begin(), content.end()) == photo);
}

// The reason comes from the system's error text. The first case shows that only the per-user
// folder is created, not a missing parent above it.
TEST(WriteTempFile, ReportsTheSystemsReasonWhenTheWriteFails) {
  ScratchDir temp;
  ScopedEnv tmpdir("TMPDIR", (temp.path() / "missing").string());
  EXPECT_EQ(write_temp_file("a.png", {1}).error(), "Failed to write temp file: No such file or directory");
  ScopedEnv real_tmpdir("TMPDIR", temp.path().string());
  // The explicit length keeps the embedded zero byte; built from the bare literal, the name would
  // end at "a". Such a name must fail, not be shortened to "a" and written.
  EXPECT_EQ(write_temp_file(std::string("a\0b", 3), {1}).error(), "Failed to write temp file: Invalid argument");
  // An empty name has no dots or slashes, so it passes the name check and fails only at the write.
  EXPECT_EQ(write_temp_file("", {1}).error(), "Failed to write temp file: No such file or directory");
  // Iterating a folder that does not exist throws, so this line also needs the attachment folder
  // to be there by now.
  EXPECT_TRUE(listing(attachment_folder()).empty());
}

// Restores the process's file mode mask at the end of a scope.
class ScopedUmask {
 public:
  // umask sets the new mask and returns the old one in a single call. The mask belongs to the
  // whole process, so it also affects files made by other threads during the scope.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// Uses lstat so that a link is reported as itself, not as its target. The mask 07777 drops the
// file type and keeps the permission bits, so the result compares directly with 0700. If lstat
// fails, the failure is recorded and 0 is returned.
mode_t permissions(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The temporary folder is shared by every local user: attachments go into a
// folder that only this user may enter, and nothing another user planted
// under its name or a file's name is written through.
TEST(WriteTempFile, WritesOnlyIntoAFolderPrivateToThisUser) {
  const std::string not_private = " is not a folder private to this user";
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& elsewhere)> plant;
    // The text may contain {folder}, filled in later because each case gets a new scratch path.
    std::string refusal;  // empty: written
  } cases[] = {
      {"nothing there yet", [](const fs::path&, const fs::path&) {}, ""},
      {"the folder made before",
       [](const fs::path& folder, const fs::path&) {
         fs::create_directory(folder);
         // The mode is set separately because create_directory asks for full access and leaves the
         // rest to the umask, which is 0 in this test.
         fs::permissions(folder, fs::perms::owner_all);
       },
       ""},
      {"a link planted as the folder",
       [](const fs::path& folder, const fs::path& elsewhere) { fs::create_directory_symlink(elsewhere, folder); },
       "Failed to write temp file: Not a directory"},
      {"a link planted as the file",
       [](const fs::path& folder, const fs::path& elsewhere) {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms::owner_all);
         // The target does not exist. A write that followed the link would create it, and the
         // check that the other folder is empty would catch that.
         fs::create_symlink(elsewhere / "a.png", folder / "a.png");
       },
       "Failed to write temp file: Too many levels of symbolic links"},
      {"a folder others may enter",
       [](const fs::path& folder, const fs::path&) {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms::owner_all | fs::perms::others_all);
       },
       "Failed to write temp file: {folder}" + not_private},
      {"a folder of another user",
       [](const fs::path& folder, const fs::path&) {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms::owner_all);
         // The mode is already 0700, so only the owner can be the reason for the refusal. Changing
         // the owner needs root; if that fails, ASSERT_EQ leaves just this lambda and the case
         // goes on with the failure recorded.
         ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0) << "needs root: " << std::strerror(errno);
       },
       "Failed to write temp file: {folder}" + not_private},
  };
  // With nothing masked, the 0700 and 0600 expected below must come from the modes the write
  // itself asks for, not from a strict umask in the environment.
  ScopedUmask permissive(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir temp;
    ScratchDir elsewhere;
    ScopedEnv tmpdir("TMPDIR", temp.path().string());
    const fs::path folder = temp.path() / ("velmo-" + std::to_string(::geteuid()));
    c.plant(folder, elsewhere.path());
    const Result<std::string> written = write_temp_file("a.png", {1, 2});
    // Checked ahead of the branch, so it covers written and refused cases alike.
    EXPECT_TRUE(listing(elsewhere.path()).empty());
    if (!c.refusal.empty()) {
      std::string refusal = c.refusal;
      // 8 is the length of "{folder}".
      if (const auto at = refusal.find("{folder}"); at != std::string::npos) refusal.replace(at, 8, folder.string());
      // An unexpected success shows up as "written" in the mismatch, and error() is not asked of a
      // result that has none.
      EXPECT_EQ(written.ok() ? "written" : written.error(), refusal);
      continue;
    }
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(written.value(), (folder / "a.png").string());
    EXPECT_EQ(permissions(folder), 0700);
    EXPECT_EQ(permissions(folder / "a.png"), 0600);
    EXPECT_EQ(test::read_file(folder / "a.png"), "\x01\x02");
  }
}

// Links and ".." are resolved before the folder names are compared, so "innocent/secret" is
// refused as .ssh. Where two names match, .ssh wins over .aws, although .aws comes first in the
// path. The comparison is case-sensitive: .SSH is an ordinary folder and is read.
TEST(ReadFileBytes, RefusesCredentialFoldersByTheirCanonicalPath) {
  ScratchDir dir;
  for (const char* folder : {".ssh", ".aws/.ssh", ".gnupg", ".aws", "Library/Keychains", "cloud/.credentials", ".SSH"}) {
    test::write_file(dir.path() / folder / "secret", "s");
  }
  fs::create_symlink(dir.path() / ".ssh", dir.path() / "innocent");
  struct Case {
    std::string path;
    std::string rejects;  // empty: read
  } cases[] = {
      {".ssh/secret", "Access denied: cannot read from .ssh"},
      {".aws/.ssh/secret", "Access denied: cannot read from .ssh"},
      {".gnupg/secret", "Access denied: cannot read from .gnupg"},
      {".aws/secret", "Access denied: cannot read from .aws"},
      {"Library/Keychains/secret", "Access denied: cannot read from Keychain"},
      {"cloud/.credentials/secret", "Access denied: cannot read from .credentials"},
      {"innocent/secret", "Access denied: cannot read from .ssh"},
      {"cloud/../.ssh/secret", "Access denied: cannot read from .ssh"},
      {".SSH/secret", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Result<Json> read = read_file_bytes((dir.path() / c.path).string());
    if (c.rejects.empty()) {
      // 115 is the letter "s", the file's whole content.
      EXPECT_EQ(read.value(), Json::binary({115}));
    } else {
      EXPECT_EQ(read.ok() ? "read" : read.error(), c.rejects);
    }
  }
}

// A read that waits on a FIFO is ended by a writer that comes and goes, so that
// the case fails instead of holding up the suite.
Result<Json> read_unless_blocked(const std::string& path, const fs::path& fifo) {
  std::promise<Result<Json>> answer;
  std::future<Result<Json>> read = answer.get_future();
  // The thread uses the promise and the path by reference, so it must be joined before this
  // function returns.
  std::thread reader([&] { answer.set_value(read_file_bytes(path)); });
  // Ten seconds without an answer counts as blocked. Opening the FIFO for writing then releases a
  // reader waiting to open it, and closing it gives that reader end of file.
  if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the read of " << path << " blocked";
    ::close(::open(fifo.c_str(), O_WRONLY));
  }
  reader.join();
  return read.get();
}

// Without a folder the path may lead anywhere outside the credential folders,
// but only to a regular file within the size bound: nothing that blocks, that
// never ends or that has effects of its own is opened.
TEST(ReadFileBytes, ReadsOnlyARegularFileWithinTheBound) {
  ScratchDir dir;
  // The length is given because the content starts with a zero byte, at which a bare literal would
  // end.
  test::write_file(dir.path() / "data.bin", std::string("\0\x01\xff", 3));
  test::write_file(dir.path() / "empty", "");
  fs::create_symlink(dir.path() / "data.bin", dir.path() / "linked.bin");
  // An endless device behind an ordinary name: the check has to look at what the link leads to.
  // The error still quotes the link's path as it was passed in.
  fs::create_symlink("/dev/zero", dir.path() / "zero.apk");
  const fs::path fifo = dir.path() / "fifo.apk";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  test::write_file(dir.path() / "big.apk", "");
  // Sparse: the size is there without the disk space.
  fs::resize_file(dir.path() / "big.apk", (std::uintmax_t{1} << 30) + 1);
  const std::string d = dir.path().string();
  // The error must repeat the path as given, with "nope/.." still in it, not a tidied form.
  const std::string missing = d + "/nope/../missing.txt";
  struct Case {
    std::string path;
    std::string answer;  // "read" for the bytes
    Bytes bytes;
  } cases[] = {
      {d + "/data.bin", "read", {0, 1, 255}},
      {d + "/empty", "read", {}},
      {d + "/linked.bin", "read", {0, 1, 255}},
      {missing, "Invalid path '" + missing + "': No such file or directory", {}},
      {d, "Failed to read file: " + d + " is not a regular file", {}},
      {fifo.string(), "Failed to read file: " + fifo.string() + " is not a regular file", {}},
      {"/dev/zero", "Failed to read file: /dev/zero is not a regular file", {}},
      {d + "/zero.apk", "Failed to read file: " + d + "/zero.apk is not a regular file", {}},
      {d + "/big.apk", "Failed to read file: " + d + "/big.apk is larger than 1 GiB", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Each case goes through the guard, as a wrong answer about the file type could otherwise hang
    // the test.
    const Result<Json> read = read_unless_blocked(c.path, fifo);
    EXPECT_EQ(read.ok() ? "read" : read.error(), c.answer);
    if (read.ok()) {
      EXPECT_EQ(read.value(), Json::binary(c.bytes));
    }
  }
}

// A package that a project's answer names is read only when what the path
// leads to, links followed, is a regular file inside the project's folder.
TEST(ReadFileBytesInFolder, ReadsOnlyARegularFileInsideTheRealFolder) {
  ScratchDir dir;
  const fs::path project = dir.path() / "project";
  test::write_file(project / "build/app-release.apk", "PK");
  test::write_file(dir.path() / "outside/secret.txt", "secret");
  // This folder's path begins with the project's path as text, so a plain prefix comparison would
  // let it in; the match has to end at a path separator.
  test::write_file(dir.path() / "project-two/app.apk", "other");
  fs::create_symlink(dir.path() / "outside/secret.txt", project / "linked.apk");
  fs::create_symlink(dir.path() / "outside", project / "out");
  // A relative target is resolved from the link's own folder, so this one stays inside the
  // project.
  fs::create_symlink("build/app-release.apk", project / "relative.apk");
  // Used once as the folder and once within the path. Both sides have to be resolved before they
  // are compared, or one of the two cases would be refused.
  fs::create_symlink(project, dir.path() / "project-link");
  fs::create_symlink("/dev/zero", project / "zero.apk");
  ASSERT_EQ(::mkfifo((project / "fifo.apk").c_str(), 0600), 0);
  // Lying inside the project does not lift the ban on credential folders.
  test::write_file(project / ".ssh/key.apk", "k");
  // Linux appends " (deleted)" to the /proc link of an open file that was removed. Here it is part
  // of a real name, and the file must still be read.
  test::write_file(project / "build/app.apk (deleted)", "PK");
  const std::string p = project.string();
  // The place is judged before the file type: zero.apk leads to a device but is refused as
  // outside, while /dev/zero within /dev gets as far as the type check. The project folder does
  // not count as lying inside itself. If the folder is missing, the error names the folder, not
  // the package.
  struct Case {
    std::string path;
    std::string folder;
    std::string answer;  // "read" for the package's bytes
  } cases[] = {
      {p + "/build/app-release.apk", p, "read"},
      {p + "/relative.apk", p, "read"},
      {p + "/build/app.apk (deleted)", p, "read"},
      {p + "/build/app-release.apk", dir.path() / "project-link", "read"},
      {(dir.path() / "project-link/build/app-release.apk").string(), p, "read"},
      {p + "/linked.apk", p, "Access denied: " + p + "/linked.apk lies outside the project folder " + p},
      {p + "/out/secret.txt", p, "Access denied: " + p + "/out/secret.txt lies outside the project folder " + p},
      {p + "/../project-two/app.apk", p,
       "Access denied: " + p + "/../project-two/app.apk lies outside the project folder " + p},
      {p + "/zero.apk", p, "Access denied: " + p + "/zero.apk lies outside the project folder " + p},
      {"/dev/zero", "/dev", "Failed to read file: /dev/zero is not a regular file"},
      {p + "/fifo.apk", p, "Failed to read file: " + p + "/fifo.apk is not a regular file"},
      {p + "/build", p, "Failed to read file: " + p + "/build is not a regular file"},
      {p, p, "Access denied: " + p + " lies outside the project folder " + p},
      {p + "/.ssh/key.apk", p, "Access denied: cannot read from .ssh"},
      {p + "/missing.apk", p, "Invalid path '" + p + "/missing.apk': No such file or directory"},
      {p + "/build/app-release.apk", p + "/gone", "Invalid path '" + p + "/gone': No such file or directory"},
  };
  for (const Case& c : cases) {
    // The same package path appears with several folders, so the trace names both.
    SCOPED_TRACE(c.path + " in " + c.folder);
    const Result<Json> read = read_file_bytes(c.path, c.folder);
    EXPECT_EQ(read.ok() ? "read" : read.error(), c.answer);
    if (read.ok()) {
      // 80 and 75 are "PK", the content of each package that may be read.
      EXPECT_EQ(read.value(), Json::binary({80, 75}));
    }
  }
}

// The size bound also holds for a path inside its folder. The file is 1,073,741,825 bytes long,
// one more than the bound.
TEST(ReadFileBytesInFolder, RefusesAPackageOverOneGibibyteUnread) {
  ScratchDir dir;
  const fs::path package = dir.path() / "big.apk";
  // resize_file works only on an existing file, so an empty one is made first.
  test::write_file(package, "");
  // Sparse: the size is there without the disk space.
  fs::resize_file(package, (std::uintmax_t{1} << 30) + 1);
  EXPECT_EQ(read_file_bytes(package.string(), dir.path().string()).error(),
            "Failed to read file: " + package.string() + " is larger than 1 GiB");
}

}  // namespace
}  // namespace velmo::shell
