/*
 * Turns the page's Claude Code calls into runner calls and sends the outcome back. A handler that
 * takes arguments rejects the call at the first one that cannot be read; otherwise the runner's
 * result becomes the answer. Runs, sign-in and installation also take an onEvent channel, which is
 * handed to the runner and is separate from the call's one final answer.
 */
#include "shell/runner_commands.h"

#include "runner/claude_location.h"
#include "runner/run_claude.h"
#include "runner/run_registry.h"
#include "runner/setup_run.h"
#include "runner/usage.h"

namespace velmo::shell {
namespace {

// Moves an argument into place, or refuses the call with the reader's text.
template <class T>
bool take_argument(const Invoke& invoke, Result<T> read, T& into) {
  // False means that the invoke has already been rejected, so the caller must return without
  // answering again.
  if (!read) {
    invoke.reject(read.error());
    return false;
  }
  into = std::move(*read);
  return true;
}

void answer_text(const Invoke& invoke, const Result<std::string>& outcome) {
  if (!outcome) return invoke.reject(outcome.error());
  invoke.resolve(*outcome);
}

// Sign-in and installation have the same signature, so the step to run comes in as a function
// pointer. The page's call is answered only once that step has returned.
void run_setup_command(Invoke& invoke, Result<std::string> (*setup)(const Channel&)) {
  Result<Channel> on_event = invoke.channel("onEvent");
  if (!on_event) return invoke.reject(on_event.error());
  answer_text(invoke, setup(*on_event));
}

}  // namespace

void run_claude_command(Invoke& invoke) {
  Result<Channel> on_event = invoke.channel("onEvent");
  if (!on_event) return invoke.reject(on_event.error());
  runner::RunRequest request;
  // The && chain stops at the first failure, so the call is rejected only once: if prompt and
  // projectId are both unreadable, the page hears about prompt alone. A new argument must join
  // this chain to keep that rule.
  const bool read = take_argument(invoke, invoke.text("workDir"), request.work_dir) &&
                    take_argument(invoke, invoke.text("prompt"), request.prompt) &&
                    take_argument(invoke, invoke.text("projectId"), request.project_id) &&
                    take_argument(invoke, invoke.optional_text("model"), request.model) &&
                    take_argument(invoke, invoke.optional_u32("maxTurns"), request.max_turns) &&
                    take_argument(invoke, invoke.optional_text("systemPrompt"), request.system_prompt) &&
                    take_argument(invoke, invoke.optional_bool("permissionMode"), request.permission_mode) &&
                    take_argument(invoke, invoke.optional_text("sessionId"), request.session_id) &&
                    take_argument(invoke, invoke.optional_text("apiKey"), request.api_key);
  if (!read) return;
  answer_text(invoke, runner::run_claude(request, *on_event));
}

void stop_claude_command(Invoke& invoke) {
  Result<std::string> project_id = invoke.text("projectId");
  if (!project_id) return invoke.reject(project_id.error());
  // An unknown or idle project is not sorted out here: whatever stop_claude returns is the page's
  // answer.
  invoke.resolve(runner::stop_claude(*project_id));
}

void check_claude_command(Invoke& invoke) { invoke.resolve(runner::check_claude()); }

void check_claude_auth_command(Invoke& invoke) { invoke.resolve(runner::check_claude_auth()); }

void login_claude_command(Invoke& invoke) { run_setup_command(invoke, runner::login_claude); }

void install_claude_command(Invoke& invoke) { run_setup_command(invoke, runner::install_claude); }

// Passes the whole Result on, so a Failure from get_usage needs no separate reject here.
void get_usage_command(Invoke& invoke) { invoke.answer(runner::get_usage()); }

}  // namespace velmo::shell
