/*
 * Starts the program: sets up early signal handling, fixes the program path, builds the
 * configuration on its own thread, then registers plugins and handlers on the App and enters the
 * event loop. The program path is taken early because it is remembered from the first call, and an
 * update may later replace the file.
 */
#include "shell/run.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "config/page_files.h"
#include "framework/plugins.h"
#include "runner/run_registry.h"
#include "shell/dispatcher.h"
#include "shell/program_path.h"
#include "shell/setup.h"
#include "shell/start_signals.h"

namespace velmo::shell {

namespace {

constexpr std::size_t kStartupStack = 0x800000;

// Passed by address to the start-up thread: automation goes in and config comes out. The creator
// reads config only after the join, so no lock is needed.
struct StartupWork {
  bool automation;
  std::optional<AppConfig> config;
};

void* build_configuration(void* data) {
  auto* work = static_cast<StartupWork*>(data);
  // An exception leaving a thread's start function would terminate the program, so it ends here
  // with a message and status 101. _Exit skips destructors and exit handlers.
  try {
    work->config = config::build_context(work->automation);
  } catch (const std::exception& error) {
    std::cerr << "creating the generated configuration failed: " << error.what() << std::endl;
    std::_Exit(101);
  }
  return nullptr;
}

// Builds the configuration on a start-up thread with an 8 MiB stack.
AppConfig configuration_on_startup_thread(bool automation) {
  StartupWork work{automation, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kStartupStack);
  pthread_t thread;
  if (pthread_create(&thread, &attributes, build_configuration, &work) != 0) {
    std::cerr << "unable to create thread with 8MiB stack" << std::endl;
    std::abort();
  }
  pthread_attr_destroy(&attributes);
  pthread_join(thread, nullptr);
  // config has a value by now, since the thread either set it or ended the process.
  return std::move(*work.config);
}

bool has_flag(int argc, char** argv, const char* flag) {
  // Starts at 1 to skip the program name. The whole argument must match, so "--automation=1" does
  // not count.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], flag) == 0) return true;
  }
  return false;
}

}  // namespace

void run(int argc, char** argv) {
  // First: a TERM in the first moments (a logout, `kill`, a closed terminal)
  // ends the program as it ends later, with status 0.
  end_start_on_signals();
  const std::string& program = program_path();
  const bool automation = has_flag(argc, argv, "--automation");
  AppConfig config = configuration_on_startup_thread(automation);
  App app(std::move(config), config::page_files());
  app.add_plugin(make_url_opener_plugin());
  app.add_plugin(make_file_dialog_plugin());
  // Holding app by reference works because run never returns, so app outlives the plugin's
  // callbacks.
  app.add_plugin(make_process_plugin(program, std::vector<std::string>(argv, argv + argc), [&app] { app.before_end(); },
                                     [] { runner::CLAUDE_PROCESSES.reopen(); }));
  app.add_plugin(make_autostart_plugin("velmo", program));
  app.on_command(dispatch_command);
  app.on_setup(setup_app);
  app.run();
}

}  // namespace velmo::shell
