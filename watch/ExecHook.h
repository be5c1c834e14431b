#pragma once
// The --exec command of the watch: started per result with posix_spawnp, never through a
// shell, a bounded number at once.

#include <sys/types.h>

#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/Messages.h"

namespace tarquel::watch {

// What one command learns of its result, in its environment.
struct HookResult {
  std::string file;          // TARQUEL_FILE
  std::string fire;          // TARQUEL_FIRE: "1" or "0"
  std::string colorMeasure;  // TARQUEL_COLOR_MEASURE: the figure, empty when not analysed
  std::string record;        // TARQUEL_RECORD: the JSON record, without its line feed
  std::string error;         // TARQUEL_ERROR: the error, empty when none
};

// Whether the watcher's variable name reaches the hook: PATH, LANG, LC_*, TZ, HOME and the
// TARQUEL_* variables (but those the hook sets itself, HookResult's), and the names in extra
// (--exec-env); nothing else, so that a secret in the watcher's environment stays there.
bool IsHandedToHook(std::string_view name, const std::vector<std::string>& extra);

// Runs command (command[0] looked up on PATH as execvp does, the rest its arguments, passed as
// they are) once per Submit, at most maxRunning at once, the others queued in order. The
// command's environment is the watcher's variables that IsHandedToHook lets through (with
// passedVariables) and HookResult's. Its standard input is /dev/null and its standard output
// goes to standard error, so that it can never mix into the records. Its signal mask and
// dispositions are the defaults. A command that cannot start, exits non-zero or dies by a
// signal is reported through messages; none of this is fatal.
class ExecHook {
 public:
  ExecHook(std::vector<std::string> command, unsigned maxRunning, util::Messages messages,
           std::vector<std::string> passedVariables = {});

  void Submit(HookResult result);
  // Collects the commands that ended and starts queued ones; call on SIGCHLD or now and then.
  void Reap();
  // Runs the queued commands and waits for all, for up to seconds; what is then still queued
  // is dropped and what still runs is left alone, both counts reported when not zero.
  // Returns how many were still running.
  std::size_t Finish(double seconds);

  std::size_t running() const { return running_.size(); }
  std::size_t queued() const { return queue_.size(); }

 private:
  void StartQueued();
  void Start(const HookResult& result);

  std::vector<std::string> command_;
  unsigned maxRunning_;
  util::Messages messages_;
  std::vector<std::string> passedVariables_;
  std::deque<HookResult> queue_;
  std::map<pid_t, std::string> running_;  // process id, file
};

}  // namespace tarquel::watch
