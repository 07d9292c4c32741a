/*
 * Connects the page's update commands to the updater: initialise builds one Updater from the
 * plug-in settings and the program's own version, and handle answers the commands with it. Bad
 * arguments are refused before a task is started, and the slow work runs inside the task. Each
 * task holds its own shared pointer to the Updater, which therefore lives until the last task is
 * done, even if the plug-in goes first.
 */
#include "framework/updater/update_plugin.h"

#include "framework/app.h"
#include "framework/updater/updater.h"

namespace velmo {
namespace {

// Gives an empty address when the list is missing, is no array, is empty or starts with something
// other than text; later entries are not looked at.
std::string first_endpoint(const Json& settings) {
  const auto endpoints = settings.find("endpoints");
  if (endpoints == settings.end() || !endpoints->is_array() || endpoints->empty() || !endpoints->front().is_string()) {
    return "";
  }
  return endpoints->front().get<std::string>();
}

class UpdatePlugin : public Plugin {
 public:
  explicit UpdatePlugin(std::string program_path) : program_path_(std::move(program_path)) {}
  std::string name() const override { return "updater"; }

  // A missing or bad key does not stop the program: every check says that
  // updates are not configured.
  void initialise(App& app, const Json& settings) override {
    updater_ = std::make_shared<updater::Updater>(updater::UpdaterSettings{
        first_endpoint(settings), settings.value("pubkey", ""), settings.value("ca_file", ""), program_path_,
        app.config().package.version});
  }

  // Runs on the main thread: the network and the disk work go to the task pool.
  void handle(const std::string& command, Invoke invoke) override {
    if (command == "check") {
      return invoke.app().spawn_task([updater = updater_, invoke] { invoke.answer(updater->check()); });
    }
    if (command != "download_and_install") return invoke.reject("Command plugin:updater|" + command + " not found");
    auto id = invoke.u32("id");
    if (!id) return invoke.reject(id.error());
    auto channel = invoke.channel("onEvent");
    if (!channel) return invoke.reject(channel.error());
    // The id and the channel are copied into the task, as it may outlive this call and its locals.
    invoke.app().spawn_task([updater = updater_, invoke, id = *id, channel = *channel] {
      auto installed = updater->download_and_install(id, [&channel](const Json& event) { channel.send(event); });
      if (!installed) return invoke.reject(installed.error());
      invoke.resolve(nullptr);
    });
  }

 private:
  std::string program_path_;
  std::shared_ptr<updater::Updater> updater_;
};

}  // namespace

std::shared_ptr<Plugin> make_update_plugin(std::string program_path) {
  return std::make_shared<UpdatePlugin>(std::move(program_path));
}

}  // namespace velmo
