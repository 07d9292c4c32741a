#pragma once
// Node fixture servers started and stopped by the tests that need them, and
// the throw-away TLS material of the HTTPS fixture.
#include <signal.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "runner/child_process.h"
#include "runner/line_reader.h"
#include "runner_test_support.h"

namespace velmo::test {

// A node script that prints "listening <port> [<port>...]" once ready.
class FixtureServer {
 public:
  FixtureServer(const std::string& script, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), std::string(FIXTURES_DIR) + "/" + script);
    Result<runner::Child> child = runner::spawn_child({"node", arguments, std::nullopt, {}, true});
    if (!child) throw std::runtime_error("cannot start node: " + child.error());
    pid_ = child->pid;
    errors_ = std::make_unique<runner::LineReader>(child->stderr_fd);
    output_ = std::make_unique<runner::LineReader>(child->stdout_fd);
    Result<std::optional<std::string>> line = output_->next();
    if (!line || !*line) throw std::runtime_error(script + " did not start");
    std::istringstream words(**line);
    std::string word;
    words >> word;
    for (int port = 0; words >> port;) ports_.push_back(port);
  }
  ~FixtureServer() {
    ::kill(pid_, SIGTERM);
    (void)runner::wait_for_exit(pid_);
  }
  FixtureServer(const FixtureServer&) = delete;
  FixtureServer& operator=(const FixtureServer&) = delete;

  int port(std::size_t index = 0) const { return ports_.at(index); }

 private:
  pid_t pid_ = 0;
  std::unique_ptr<runner::LineReader> output_;
  std::unique_ptr<runner::LineReader> errors_;
  std::vector<int> ports_;
};

// A test certificate authority and a server certificate it signed for the
// loopback addresses the fixtures listen on.
class TestTls {
 public:
  TestTls() {
    const std::string d = dir_.path().string();
    const std::string commands =
        "cd '" + d + "' && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=velmo test CA' "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign "
        "-keyout ca.key -out ca.pem && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=127.0.0.1' -keyout server.key -out server.csr && "
        "printf 'subjectAltName=IP:127.0.0.1,IP:127.86.0.1,DNS:localhost\\n' > san.ext && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
        "-extfile san.ext -out server.pem";
    if (std::system((commands + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("openssl failed");
  }
  std::string ca() const { return dir_ / "ca.pem"; }
  std::string cert() const { return dir_ / "server.pem"; }
  std::string key() const { return dir_ / "server.key"; }

 private:
  ScratchDir dir_;
};

}  // namespace velmo::test
