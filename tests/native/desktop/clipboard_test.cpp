// Files on the X clipboard, put there by another program, come back as
// local paths. run_clipboard_tests.sh starts the display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "command_call.h"
#include "shell/desktop_commands.h"

namespace velmo {
namespace {

// Runs clipboard_owner for one test; it gives up the clipboard when it ends.
class ClipboardOwner {
 public:
  explicit ClipboardOwner(std::vector<std::string> args) {
    args.insert(args.begin(), VELMO_CLIPBOARD_OWNER);
    // These pointers lead into the strings of args, so they are taken after the insert, which may
    // move them. The null ends the list for the spawn call.
    std::vector<gchar*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    gint out = -1;
    // Without G_SPAWN_DO_NOT_REAP_CHILD the pid would not be one that the destructor could wait
    // for.
    started_ = g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                                        nullptr, nullptr, &pid_, &input_, &out, nullptr, &error);
    EXPECT_TRUE(started_) << (error ? error->message : "");
    g_clear_error(&error);
    // The constructor returns after "ready" was read, so a paste right after it meets a clipboard
    // that is already owned.
    if (started_) wait_until_ready(out);
  }
  ~ClipboardOwner() {
    if (!started_) return;
    // The end of its input is what makes the child quit, so the close must come before waitpid,
    // which would otherwise block.
    close(input_);
    int status = 0;
    waitpid(pid_, &status, 0);
    g_spawn_close_pid(pid_);
  }

 private:
  void wait_until_ready(gint out) {
    // The stream takes over the descriptor, so fclose closes the pipe too.
    FILE* stream = fdopen(out, "r");
    char line[32] = {};
    // A child that ends early gives end of file here: fgets returns null, line stays empty and
    // both checks fail instead of hanging.
    EXPECT_NE(std::fgets(line, sizeof line, stream), nullptr);
    EXPECT_STREQ(line, "ready\n");
    std::fclose(stream);
  }

  bool started_ = false;
  GPid pid_ = 0;
  gint input_ = -1;
};

std::vector<std::string> pasted_paths() {
  test::Answer answer = test::call_command(shell::get_clipboard_file_paths_command, "get_clipboard_file_paths");
  EXPECT_TRUE(answer.resolved);
  return answer.resolved.value_or(Json::array()).get<std::vector<std::string>>();
}

// %20 must come back as a space and %C3%A9 as the two bytes C3 A9, not as escapes.
TEST(Clipboard, FilesComeBackAsPathsInClipboardOrder) {
  ClipboardOwner owner({"uri-list", "file:///tmp/report%20final.pdf", "file:///home/ana/b%C3%A9.png"});
  EXPECT_EQ(pasted_paths(), (std::vector<std::string>{"/tmp/report final.pdf", "/home/ana/b\xC3\xA9.png"}));
}

// A file name is bytes; the page gets text, with U+FFFD for what is not UTF-8.
TEST(Clipboard, AFileNameThatIsNotUtf8ComesBackAsText) {
  // %E9 decodes to the lone byte E9, which the following "." cannot complete as UTF-8. One U+FFFD,
  // the bytes EF BF BD, takes its place and the rest of the name stays.
  ClipboardOwner owner({"uri-list", "file:///tmp/caf%E9.png", "file:///tmp/ok.png"});
  test::Answer answer = test::call_command(shell::get_clipboard_file_paths_command, "get_clipboard_file_paths");
  ASSERT_TRUE(answer.resolved);
  EXPECT_EQ(answer.resolved->dump(), "[\"/tmp/caf\xEF\xBF\xBD.png\",\"/tmp/ok.png\"]");
}

// The offered bytes start with the line "copy", which must not turn up as a path.
TEST(Clipboard, FilesCopiedInAFileManagerComeBackAsPaths) {
  ClipboardOwner owner({"gnome-copied", "file:///srv/one.txt", "file:///srv/two.txt"});
  EXPECT_EQ(pasted_paths(), (std::vector<std::string>{"/srv/one.txt", "/srv/two.txt"}));
}

// The first entry is not a file URI and the last names another host, so just the middle one is
// left.
TEST(Clipboard, OnlyLocalFilesOfAMixedListRemain) {
  ClipboardOwner owner({"uri-list", "https://example.com/a.txt", "file:///srv/kept.txt", "file://otherhost/x"});
  EXPECT_EQ(pasted_paths(), std::vector<std::string>{"/srv/kept.txt"});
}

TEST(Clipboard, TextOrNothingGivesAnEmptyList) {
  {
    // The text reads like a file URI but is offered as text, so it must not be taken for a file.
    ClipboardOwner owner({"text", "file:///tmp/looks-like-a-path.txt"});
    EXPECT_TRUE(pasted_paths().empty());
  }
  // The owner ended with the block above, so this call meets a clipboard without an owner.
  EXPECT_TRUE(pasted_paths().empty());
}

}  // namespace
}  // namespace velmo

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("clipboard tests need an X display (run_clipboard_tests.sh starts one)\n", stderr);
    return 1;
  }
  return RUN_ALL_TESTS();
}
