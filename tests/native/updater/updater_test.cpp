// Checks and installs against a local HTTPS feed, with packages signed by the
// minisign program: what is installed, what is refused, and that a refusal
// leaves the program file, its mode and its folder exactly as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <future>
#include <thread>
#include <set>

#include "fixture_server.h"
#include "framework/updater/install.h"
#include "framework/updater/updater.h"
#include "runner_test_support.h"

namespace velmo::updater {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

// Runs the real Updater against a local HTTPS server whose folder the tests fill with packages and
// manifests. A typical test publishes a package, signs it with minisign, writes a manifest that
// points to it, then lets the client check and install over a small shell script that plays the
// program. The server, certificates and key pairs are shared by the whole suite, while each test
// gets its own program folder. An install needs the id from an earlier check on the same client,
// so check_and_install does both in that order.
constexpr const char* kOldProgram = "#!/bin/sh\necho old program\n";

// Turns each three bytes into four characters and pads the rest with '='. The single byte "M" (77)
// gives the indexes 19 and 16, so the result is "TQ==".
std::string base64_of(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts matter where char is signed: a byte of 0x80 or more would otherwise extend its
    // sign over the other bytes of the group.
    const unsigned v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += alphabet[(v >> shift) & 63];
  }
  // One or two bytes are left over here; an exact multiple of three skips this block and gets no
  // padding.
  if (i < bytes.size()) {
    unsigned v = std::uint8_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= std::uint8_t(bytes[i + 1]) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// A failed ASSERT leaves only this helper. The caller carries on, with the test already marked as
// failed.
void run(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// A key pair made by the minisign program, without a password.
struct KeyPair {
  // Both paths are set by the initialisers before the body runs, so the command can use them.
  explicit KeyPair(const fs::path& folder, const std::string& name)
      : public_file(folder / (name + ".pub")), secret_file(folder / (name + ".key")) {
    run("minisign -G -W -p '" + public_file.string() + "' -s '" + secret_file.string() + "'");
  }
  // Encodes the whole public key file, its comment line included, and not just the key line.
  std::string public_base64() const { return base64_of(test::read_file(public_file)); }
  // The signature file of `file`, base64; legacy: without the prehash.
  std::string sign(const fs::path& file, const std::string& trusted_comment, bool legacy = false) const {
    // The signature file stays beside the signed file. Signing the same file again overwrites it,
    // but the text returned earlier is unaffected.
    const fs::path signature = file.string() + ".minisig";
    // The shell sees the paths and the comment in single quotes, so none of them may contain one.
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + secret_file.string() + "' -m '" + file.string() +
        "' -x '" + signature.string() + "' -t '" + trusted_comment + "'");
    return base64_of(test::read_file(signature));
  }
  fs::path public_file;
  fs::path secret_file;
};

// The defaulted comparison covers all three fields, so one EXPECT_EQ catches changed content, a
// changed mode and a stray file in the folder.
struct Snapshot {
  std::string bytes;
  mode_t mode;
  std::set<std::string> folder;
  bool operator==(const Snapshot&) const = default;
};

// Static members live for the whole suite, the others for one test. Files published by one test
// stay in the feed for the next, so a test has to write the manifest it relies on instead of
// expecting an empty feed.
class UpdaterTest : public ::testing::Test {
 protected:
  // The order matters: the key pairs are written into keys_, and the server is given the paths of
  // the certificate files and the feed folder.
  static void SetUpTestSuite() {
    tls_ = new test::TestTls();
    feed_ = new test::ScratchDir();
    keys_ = new test::ScratchDir();
    key_ = new KeyPair(keys_->path(), "feed");
    other_key_ = new KeyPair(keys_->path(), "other");
    server_ = new test::FixtureServer("update-feed.mjs", {tls_->cert(), tls_->key(), feed_->path().string()});
  }
  // Tears down in reverse order, so the server goes before the folders and certificates it was
  // given.
  static void TearDownTestSuite() {
    delete server_;
    delete other_key_;
    delete key_;
    delete keys_;
    delete feed_;
    delete tls_;
  }

  // Tests that install in a loop also call this directly, to put the old program back between
  // rounds. The mode 0751 is an uncommon one, so a new file created with default permissions would
  // show up in the mode comparison.
  void SetUp() override {
    program_ = program_folder_.path() / "velmo";
    test::write_file(program_, kOldProgram);
    fs::permissions(program_, fs::perms(0751));
  }

  // Ambient proxy settings must not send loopback requests elsewhere.
  ScopedEnv no_https_proxy_{"https_proxy", std::nullopt};
  ScopedEnv no_https_proxy_upper_{"HTTPS_PROXY", std::nullopt};
  ScopedEnv no_all_proxy_{"all_proxy", std::nullopt};
  ScopedEnv no_all_proxy_upper_{"ALL_PROXY", std::nullopt};
  test::ScratchDir program_folder_;
  fs::path program_;

  // The route selects how the server delivers the file, such as "files" for a plain download or
  // "stall" for one that fails; the name is the file inside the feed folder.
  static std::string feed_url(const std::string& route, const std::string& name) {
    return "https://127.0.0.1:" + std::to_string(server_->port()) + "/" + route + "/" + name;
  }
  // Writes a package into the feed and returns its path there.
  static fs::path publish(const std::string& name, const std::string& bytes) {
    const fs::path file = feed_->path() / name;
    test::write_file(file, bytes);
    return file;
  }
  // Replaces an existing manifest of the same name, so tests can reuse the default name.
  static void manifest(const Json& body, const std::string& name = "latest.json") {
    publish(name, body.dump());
  }
  // Checks nothing, so that tests can build manifests with a bad version, URL or signature.
  static Json manifest_for(const std::string& version, const std::string& url, const std::string& signature) {
    return {{"version", version}, {"url", url}, {"signature", signature}};
  }

  // The default key is read at each call, by which time the suite's setup has created key_. The
  // defaults give a client that runs 1.0.63, so a manifest for 1.0.64 is an offer.
  Updater updater(const std::string& public_key = key_->public_base64(), const std::string& manifest = "latest.json",
                  const std::string& running = "1.0.63") {
    return Updater({feed_url("files", manifest), public_key, tls_->ca(), program_.string(), running, 10'000, 2});
  }
  Snapshot snapshot() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(program_.parent_path())) names.insert(entry.path().filename());
    // Zeroed first, so a failed stat yields mode 0 and not a random value.
    struct stat info {};
    ::stat(program_.c_str(), &info);
    return {test::read_file(program_), info.st_mode, names};
  }
  // Checks, then installs the offer, recording the events.
  Result<std::monostate> check_and_install(Updater& client, std::vector<Json>* events = nullptr) {
    // The prefix "check: " in the errors below shows whether the check or the install failed.
    Result<Json> offer = client.check();
    if (!offer) return Failure{"check: " + offer.error()};
    // Having no offer is a success for check(), but here it would leave nothing to install, so it
    // becomes a failure with its own text.
    if (offer->is_null()) return Failure{"check: no offer"};
    // The id is valid only as an answer from this client's check. Events are dropped when the
    // caller passes no vector.
    return client.download_and_install(offer->at("id").get<std::uint64_t>(), [events](const Json& event) {
      if (events) events->push_back(event);
    });
  }

  static test::TestTls* tls_;
  static test::ScratchDir* feed_;
  static test::ScratchDir* keys_;
  static KeyPair* key_;
  static KeyPair* other_key_;
  static test::FixtureServer* server_;
};

test::TestTls* UpdaterTest::tls_ = nullptr;
test::ScratchDir* UpdaterTest::feed_ = nullptr;
test::ScratchDir* UpdaterTest::keys_ = nullptr;
KeyPair* UpdaterTest::key_ = nullptr;
KeyPair* UpdaterTest::other_key_ = nullptr;
test::FixtureServer* UpdaterTest::server_ = nullptr;

TEST_F(UpdaterTest, CheckOffersANewerVersionAndRejectsBadManifests) {
  // No test publishes "pkg": a check reads the manifest and makes its offer without needing the
  // package.
  const std::string url = feed_url("files", "pkg");
  struct Case {
    const char* name;
    std::string body;  // empty: not published (404)
    std::optional<std::string> offered;  // nullopt with `fails` false: no offer
    bool fails;
  } cases[] = {
      {"newer.json", manifest_for("1.0.64", url, "c2ln").dump(), "1.0.64", false},
      {"same.json", manifest_for("1.0.63", url, "c2ln").dump(), std::nullopt, false},
      {"older.json", manifest_for("0.9.99", url, "c2ln").dump(), std::nullopt, false},
      {"bad-version.json", manifest_for("1.0.x", url, "c2ln").dump(), std::nullopt, true},
      {"leading-zero.json", manifest_for("01.0.64", url, "c2ln").dump(), std::nullopt, true},
      {"no-url.json", Json{{"version", "1.0.64"}, {"signature", "c2ln"}}.dump(), std::nullopt, true},
      {"http.json", manifest_for("1.0.64", "http://127.0.0.1/pkg", "c2ln").dump(), std::nullopt, true},
      {"html.json", "<html>503</html>", std::nullopt, true},
      {"missing.json", "", std::nullopt, true},
  };
  for (const Case& c : cases) {
    if (!c.body.empty()) publish(c.name, c.body);
    Result<Json> offer = updater(key_->public_base64(), c.name).check();
    // Compares "failed" with "should fail", so an unexpected success is reported as well as an
    // unexpected error. The error text is read only when there is one.
    ASSERT_EQ(!offer, c.fails) << c.name << (offer ? "" : ": " + offer.error());
    // A failed result holds no offer to look into.
    if (c.fails) continue;
    if (!c.offered) {
      EXPECT_TRUE(offer->is_null()) << c.name;
    } else {
      EXPECT_EQ(offer->at("version"), *c.offered) << c.name;
      // check_and_install reads the id as an unsigned 64-bit number.
      EXPECT_TRUE(offer->at("id").is_number_unsigned()) << c.name;
    }
  }
}

TEST_F(UpdaterTest, CheckFollowsSemanticOrder) {
  // Compared as text, "1.0.10" would sort before "1.0.9", because '1' comes before '9'. Only a
  // comparison by number makes this an offer.
  manifest(manifest_for("1.0.10", feed_url("files", "pkg"), "c2ln"), "ten.json");
  Result<Json> offer = updater(key_->public_base64(), "ten.json", "1.0.9").check();
  ASSERT_TRUE(offer) << offer.error();
  EXPECT_EQ(offer->at("version"), "1.0.10");
}

TEST_F(UpdaterTest, CheckRefusesAFeedWhoseCertificateIsNotTrusted) {
  // The manifest itself announces a newer version, so the refusal comes from the connection and
  // not from its content.
  manifest(manifest_for("1.0.64", feed_url("files", "pkg"), "c2ln"));
  Updater untrusted({feed_url("files", "latest.json"), key_->public_base64(), "", program_.string(), "1.0.63"});
  EXPECT_FALSE(untrusted.check());
}

TEST_F(UpdaterTest, InstallsSignedPackagesBothPrehashedAndLegacy) {
  for (bool legacy : {false, true}) {
    // The first round replaced the program, so the second needs the old one back.
    SetUp();
    const std::string package = std::string("#!/bin/sh\necho new program ") + (legacy ? "legacy" : "prehashed") + "\n";
    const fs::path file = publish("good", package);
    manifest(manifest_for("1.0.64", feed_url("files", "good"), key_->sign(file, "velmo version:1.0.64", legacy)));
    Snapshot before = snapshot();
    // A new client for each round, because a client stops offering a version once it has installed
    // it, as the end of the loop checks.
    Updater client = updater();
    Result<std::monostate> installed = check_and_install(client);
    ASSERT_TRUE(installed) << installed.error();
    Snapshot after = snapshot();
    EXPECT_EQ(after.bytes, package);
    EXPECT_EQ(after.mode, before.mode) << "the new file keeps the program's mode";
    EXPECT_EQ(after.folder, before.folder) << "no temporary file is left";
    // The installed version is no longer offered.
    Result<Json> again = client.check();
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->is_null());
  }
}

// Each case spoils one thing in an otherwise good update, and the expected error shows that this
// very thing was noticed. The program must come through every case unchanged, which is why no
// reset is needed between them.
TEST_F(UpdaterTest, RefusedPackagesLeaveTheProgramUntouched) {
  const std::string package = "#!/bin/sh\necho new program\n";
  const fs::path good = publish("signed", package);
  const std::string signature = key_->sign(good, "velmo version:1.0.64");
  const std::string legacy_signature = key_->sign(good, "velmo version:1.0.64", true);
  std::string flipped = package;
  // Changes the 'n' of "/bin" to 'o'. The length stays the same, so a size check could not notice
  // it.
  flipped[5] ^= 1;
  publish("flipped", flipped);
  publish("truncated", package.substr(0, package.size() - 4));
  const fs::path other = publish("other-key", package);
  const std::string other_signature = other_key_->sign(other, "velmo version:1.0.64");
  const fs::path wrong_version = publish("wrong-version", package);
  // The key and the signature are right here; only the version in the trusted comment differs from
  // the 1.0.64 in the manifest.
  const std::string wrong_version_signature = key_->sign(wrong_version, "velmo version:1.0.65");
  const fs::path prefix_version = publish("prefix-version", package);
  // "1.0.6" is how "1.0.64" begins, so a comparison that accepts a matching prefix would let this
  // package through.
  const std::string prefix_version_signature = key_->sign(prefix_version, "velmo version:1.0.6");
  // The trusted comment edited after signing: the global signature fails.
  std::string decoded_edit;
  {
    const fs::path copy = publish("edited", package);
    // The returned text is not needed, only the .minisig file that signing leaves beside the
    // package.
    key_->sign(copy, "velmo version:1.0.63");
    std::string text = test::read_file(copy.string() + ".minisig");
    // 14 is the length of "version:1.0.63". The edited text names the manifest's version, so
    // comparing versions alone would not catch the change.
    text.replace(text.find("version:1.0.63"), 14, "version:1.0.64");
    decoded_edit = base64_of(text);
  }
  struct Case {
    const char* name;
    std::string package;
    std::string signature;
    std::string public_key;
    const char* error;
  } cases[] = {
      {"flipped byte", "flipped", signature, key_->public_base64(), "does not match"},
      {"flipped byte, legacy", "flipped", legacy_signature, key_->public_base64(), "does not match"},
      {"truncated file", "truncated", signature, key_->public_base64(), "does not match"},
      {"another key", "other-key", other_signature, key_->public_base64(), "another key"},
      {"edited trusted comment", "edited", decoded_edit, key_->public_base64(), "trusted comment"},
      {"another version", "wrong-version", wrong_version_signature, key_->public_base64(), "not for version 1.0.64"},
      {"a version's prefix", "prefix-version", prefix_version_signature, key_->public_base64(), "not for version"},
      {"signature not base64", "signed", "%%%", key_->public_base64(), "not valid base64"},
      {"missing package", "absent", signature, key_->public_base64(), "404"},
      {"stalled download", "stall-me", signature, key_->public_base64(), "failed"},
  };
  publish("stall-me", package);
  for (const Case& c : cases) {
    // Only the stalled case takes another route. Its bytes equal the signed package, so the
    // signature would fit if the download ever finished.
    const std::string route = std::string(c.package) == "stall-me" ? "stall" : "files";
    manifest(manifest_for("1.0.64", feed_url(route, c.package), c.signature), "refused.json");
    const Snapshot before = snapshot();
    Updater client = updater(c.public_key, "refused.json");
    Result<std::monostate> installed = check_and_install(client);
    ASSERT_FALSE(installed) << c.name;
    EXPECT_NE(installed.error().find(c.error), std::string::npos) << c.name << ": " << installed.error();
    // Also catches a temporary file left behind and a changed mode.
    EXPECT_EQ(snapshot(), before) << c.name;
  }
}

TEST_F(UpdaterTest, UnwritableFolderFailsAndLeavesTheProgram) {
  const std::string package = "#!/bin/sh\necho new program\n";
  const fs::path file = publish("package", package);
  manifest(manifest_for("1.0.64", feed_url("files", "package"), key_->sign(file, "velmo version:1.0.64")));
  // Root writes through permission bits, so it gets a folder on a read-only file system.
  const bool root = ::geteuid() == 0;
  // /proc/version can be read like an ordinary file, so the comparison before and after works for
  // root too.
  const std::string target = root ? "/proc/version" : program_.string();
  if (!root) fs::permissions(program_folder_.path(), fs::perms(0555));
  const std::string before = test::read_file(target);
  Updater client({feed_url("files", "latest.json"), key_->public_base64(), tls_->ca(), target, "1.0.63", 10'000, 2});
  Result<std::monostate> installed = check_and_install(client);
  // Restored before the assertions, since a fatal one would leave the test with the folder still
  // read-only.
  if (!root) fs::permissions(program_folder_.path(), fs::perms(0755));
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("Failed to create the update file"), std::string::npos) << installed.error();
  EXPECT_EQ(test::read_file(target), before);
}

TEST_F(UpdaterTest, ReportsStartPiecesAndFinishInOrder) {
  std::string package(1000, 'x');
  const fs::path file = publish("thousand", package);
  const std::string signature = key_->sign(file, "velmo version:1.0.64");
  struct Case {
    const char* route;
    // The expected content_length: 1000 when the size is known at the start, null when it is not.
    Json started;
    std::vector<std::size_t> chunks;  // empty: not checked one by one
  } cases[] = {
      {"pieces", 1000, {333, 333, 334}},
      {"chunked", nullptr, {}},
  };
  for (const Case& c : cases) {
    SetUp();
    manifest(manifest_for("1.0.64", feed_url(c.route, "thousand"), signature), "events.json");
    std::vector<Json> events;
    Updater client = updater(key_->public_base64(), "events.json");
    Result<std::monostate> installed = check_and_install(client, &events);
    ASSERT_TRUE(installed) << c.route << ": " << installed.error();
    // Started, at least one progress and finished. It also makes front() and back() valid.
    ASSERT_GE(events.size(), 3u) << c.route;
    EXPECT_EQ(events.front(), (Json{{"event", "started"}, {"data", {{"content_length", c.started}}}})) << c.route;
    EXPECT_EQ(events.back(), (Json{{"event", "finished"}})) << c.route;
    std::vector<std::size_t> chunks;
    // Skips the first and last events. With five events this visits 1, 2 and 3, which hold 333,
    // 333 and 334.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      ASSERT_EQ(events[i]["event"], "progress") << c.route;
      chunks.push_back(events[i]["data"]["chunk_length"].get<std::size_t>());
    }
    // Without a fixed list only the sum is checked, so the download may arrive in pieces of any
    // size.
    if (!c.chunks.empty()) EXPECT_EQ(chunks, c.chunks) << c.route;
    std::size_t total = 0;
    for (std::size_t chunk : chunks) total += chunk;
    EXPECT_EQ(total, 1000u) << c.route;
    EXPECT_EQ(test::read_file(program_), package) << c.route;
  }
}

TEST_F(UpdaterTest, SecondInstallWhileOneRunsIsRefused) {
  const fs::path file = publish("slow", std::string(200, 'y'));
  manifest(manifest_for("1.0.64", feed_url("stall", "slow"), key_->sign(file, "velmo version:1.0.64")), "slow.json");
  Updater client = updater(key_->public_base64(), "slow.json");
  Result<Json> offer = client.check();
  ASSERT_TRUE(offer && !offer->is_null());
  const std::uint64_t id = offer->at("id").get<std::uint64_t>();
  // Declared before the future below, whose destructor waits for the thread. The promise therefore
  // outlives the callback even if an assertion ends the test early.
  std::promise<void> started;
  auto first = std::async(std::launch::async, [&] {
    return client.download_and_install(id, [&started, once = false](const Json&) mutable {
      // Setting a promise twice throws, and the callback may run for several events, so only the
      // first one counts.
      if (!once) started.set_value();
      once = true;
    });
  });
  // The first event shows that the first install is under way, so the second call meets it while
  // it is running.
  started.get_future().wait();
  Result<std::monostate> second = client.download_and_install(id, [](const Json&) {});
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("Another update"), std::string::npos) << second.error();
  // Waits for the first install to end, so the program file is read below only when nothing can
  // still write to it.
  EXPECT_FALSE(first.get()) << "the stalled download fails";
  EXPECT_EQ(test::read_file(program_), kOldProgram);
}

TEST_F(UpdaterTest, UnknownOfferIsRefused) {
  Updater client = updater();
  // This client has not made a check, so it has handed out no ids and 42 cannot match.
  Result<std::monostate> installed = client.download_and_install(42, [](const Json&) {});
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("Unknown update offer"), std::string::npos);
}

TEST_F(UpdaterTest, WithoutAUsableKeyNothingIsOffered) {
  manifest(manifest_for("1.0.64", feed_url("files", "pkg"), "c2ln"));
  // The second value is proper base64 whose text holds no key, so being decodable is not enough.
  for (const std::string& public_key : {std::string(), base64_of("untrusted comment: x\nnot a key\n")}) {
    Result<Json> offer = updater(public_key).check();
    // Prints the offer if there is one, so an unexpected success is readable in the failure
    // message.
    EXPECT_EQ(offer ? offer->dump() : offer.error(), "Updates are not configured in this build");
  }
}

TEST_F(UpdaterTest, AManifestOverOneMebibyteIsRefusedByName) {
  Json padded = manifest_for("1.0.64", feed_url("files", "pkg"), "c2ln");
  // The padding alone is 1048576 bytes, exactly 1 MiB, and the other fields push the body over it.
  // The manifest is otherwise acceptable, so its size is the reason for the refusal.
  padded["padding"] = std::string(1 << 20, 'p');
  manifest(padded, "large.json");
  Result<Json> offer = updater(key_->public_base64(), "large.json").check();
  EXPECT_EQ(offer ? offer->dump() : offer.error(),
            "Download of " + feed_url("files", "large.json") + " failed: the update manifest is larger than 1 MiB");
}

TEST_F(UpdaterTest, ADownloadThatTricklesEndsAtTheTotalBoundAndFreesTheSlot) {
  const fs::path file = publish("trickled", std::string(100, 't'));
  manifest(manifest_for("1.0.64", feed_url("trickle", "trickled"), key_->sign(file, "velmo version:1.0.64")),
           "trickle.json");
  UpdaterSettings settings{feed_url("files", "trickle.json"), key_->public_base64(), tls_->ca(), program_.string(),
                           "1.0.63", 10'000, 2};
  // Bounds the whole download at three seconds, which also keeps the test short.
  settings.download_timeout_ms = 3'000;
  Updater client(settings);
  // The second attempt uses the same client. If the first had kept its slot, the error would speak
  // of another update and not of a timeout.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Result<std::monostate> installed = check_and_install(client);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find("timed out"), std::string::npos) << installed.error();
  }
  EXPECT_EQ(test::read_file(program_), kOldProgram);
}

// Root passes permission checks; this thread alone gives that up.
void drop_file_access_override() {
  // The 0 stands for the calling thread.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 spreads the capabilities over two elements of 32 bits each. Both capabilities
  // cleared below have numbers under 32, so they sit in the first.
  __user_cap_data_struct data[2] = {};
  ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
  for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[0].effective &= ~(1u << capability);
  ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
}

TEST_F(UpdaterTest, AFolderThatCannotBeFlushedStillCountsAsInstalled) {
  const std::string package = "#!/bin/sh\necho new program\n";
  const fs::path file = publish("package", package);
  manifest(manifest_for("1.0.64", feed_url("files", "package"), key_->sign(file, "velmo version:1.0.64")));
  // Writable and searchable, but not readable: the folder cannot be opened to flush it.
  fs::permissions(program_folder_.path(), fs::perms(0300));
  Updater client = updater();
  // Starts as a failure, so the test cannot pass unless the thread stores a result.
  Result<std::monostate> installed = Failure{"not run"};
  // Capabilities belong to a thread, so the test's main thread keeps its own. The join makes the
  // result ready to read.
  std::thread([&] {
    drop_file_access_override();
    installed = check_and_install(client);
  }).join();
  fs::permissions(program_folder_.path(), fs::perms(0755));
  EXPECT_TRUE(installed) << installed.error();
  EXPECT_EQ(test::read_file(program_), package);
  // Asks the same client, which must have recorded the install although the folder could not be
  // flushed.
  Result<Json> again = client.check();
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->is_null()) << "the installed version is not offered again";
}

TEST(UpdateFile, IsClosedOnExec) {
  test::ScratchDir folder;
  std::string path;
  Result<int> fd = create_update_file(folder.path().string(), path);
  ASSERT_TRUE(fd) << fd.error();
  // Without this flag the open descriptor would pass to any program that the process starts while
  // an update is being written.
  EXPECT_TRUE(::fcntl(*fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(fs::is_regular_file(path));
  ::close(*fd);
}

}  // namespace
}  // namespace velmo::updater
