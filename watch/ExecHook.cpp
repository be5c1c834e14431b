/*
 * Each result is handed to a child process through environment variables. Submit queues the result
 * and calls Reap, which collects ended children, frees their places in running_ and then lets
 * StartQueued fill them from queue_; a start therefore happens only inside Submit, Reap or Finish.
 * There is no thread and no lock, so these calls must not overlap. Finish polls Reap until a
 * deadline and belongs at the end, as it empties the queue.
 */
#include "watch/ExecHook.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

extern char** environ;

namespace tarquel::watch {

namespace {

// The variables the hook sets itself, never handed down from the watcher.
constexpr std::string_view kHookVariables[] = {
    "TARQUEL_FILE", "TARQUEL_FIRE", "TARQUEL_COLOR_MEASURE", "TARQUEL_RECORD", "TARQUEL_ERROR"};

}  // namespace

// Own names are tested first, so neither the TARQUEL_ prefix nor extra can let an inherited value
// in beside the one Start sets.
bool IsHandedToHook(std::string_view name, const std::vector<std::string>& extra) {
  for (const std::string_view own : kHookVariables) {
    if (name == own) {
      return false;
    }
  }
  if (name == "PATH" || name == "LANG" || name == "TZ" || name == "HOME" ||
      name.starts_with("LC_") || name.starts_with("TARQUEL_")) {
    return true;
  }
  return std::find(extra.begin(), extra.end(), name) != extra.end();
}

// A limit of 0 is raised to 1, or StartQueued would never start anything.
ExecHook::ExecHook(std::vector<std::string> command, unsigned maxRunning, util::Messages messages,
                   std::vector<std::string> passedVariables)
    : command_(std::move(command)),
      maxRunning_(maxRunning == 0 ? 1 : maxRunning),
      messages_(std::move(messages)),
      passedVariables_(std::move(passedVariables)) {}

void ExecHook::Submit(HookResult result) {
  queue_.push_back(std::move(result));
  Reap();
}

void ExecHook::StartQueued() {
  while (!queue_.empty() && running_.size() < maxRunning_) {
    const HookResult result = std::move(queue_.front());
    queue_.pop_front();
    Start(result);
  }
}

void ExecHook::Start(const HookResult& result) {
  std::vector<std::string> variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view variable = *entry;
    if (IsHandedToHook(variable.substr(0, variable.find('=')), passedVariables_)) {
      variables.emplace_back(variable);
    }
  }
  variables.push_back("TARQUEL_FILE=" + result.file);
  variables.push_back("TARQUEL_FIRE=" + result.fire);
  variables.push_back("TARQUEL_COLOR_MEASURE=" + result.colorMeasure);
  variables.push_back("TARQUEL_RECORD=" + result.record);
  variables.push_back("TARQUEL_ERROR=" + result.error);
  // The pointers reach into the strings of variables, which must be complete by now: growing it
  // later could move them.
  std::vector<char*> envp;
  for (std::string& variable : variables) {
    envp.push_back(variable.data());
  }
  envp.push_back(nullptr);
  // Copied because argv wants writable char pointers; command_ stays unchanged for the next start
  // and must hold at least one element.
  std::vector<std::string> arguments = command_;
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Blocked and ignored signals survive exec, so both are reset in the child without touching the
  // watcher's own.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  const int status = posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (status != 0) {
    messages_.Say("--exec: cannot start '" + std::string(argv[0]) + "' for " + result.file + ": " +
                  std::strerror(status));
    return;
  }
  running_.emplace(child, result.file);
}

void ExecHook::Reap() {
  for (auto entry = running_.begin(); entry != running_.end();) {
    int status = 0;
    // Waits for this process id only, so children started elsewhere in the program are not
    // collected by mistake.
    const pid_t done = ::waitpid(entry->first, &status, WNOHANG);
    if (done == 0) {
      ++entry;
      continue;
    }
    // The status is unknown, for instance because the child was already collected elsewhere; the
    // entry still goes, to free its place.
    if (done < 0) {
      messages_.Say("--exec: lost '" + command_[0] + "' for " + entry->second);
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
      messages_.Say("--exec: '" + command_[0] + "' for " + entry->second + " exited with status " +
                    std::to_string(WEXITSTATUS(status)));
    } else if (WIFSIGNALED(status)) {
      messages_.Say("--exec: '" + command_[0] + "' for " + entry->second +
                    " was killed by signal " + std::to_string(WTERMSIG(status)));
    }
    entry = running_.erase(entry);
  }
  // After the loop, because the system may hand out a collected process id again and emplace would
  // not replace an old entry under it.
  StartQueued();
}

std::size_t ExecHook::Finish(double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // Runs once even with seconds at 0, so ended children are collected and free places filled
  // before anything is dropped.
  Reap();
  while ((!running_.empty() || !queue_.empty()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Reap();
  }
  const std::size_t dropped = queue_.size();
  queue_.clear();
  if (dropped != 0) {
    messages_.Say("--exec: " + std::to_string(dropped) + " queued " +
                  (dropped == 1 ? "command" : "commands") + " not started");
  }
  if (!running_.empty()) {
    messages_.Say("--exec: " + std::to_string(running_.size()) + " " +
                  (running_.size() == 1 ? "command" : "commands") + " still running, left behind");
  }
  return running_.size();
}

}  // namespace tarquel::watch
