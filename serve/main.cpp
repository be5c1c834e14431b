// tarquel-serve: tarquel-scan's verdicts over HTTP, for camera systems, home automation and
// a page in the browser.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "serve/Analyser.h"
#include "serve/ApiKey.h"
#include "serve/ConfigFile.h"
#include "serve/Log.h"
#include "serve/Server.h"
#include "util/Messages.h"
#include "util/Numbers.h"
#include "util/TextEscape.h"
#include "version/Version.h"

namespace {

using namespace tarquel::serve;
using tarquel::util::EscapeControlCharacters;

// The options given on the command line, each over the file's value when set.
struct CommandLine {
  // Empty means no file: the service runs on ServiceConfig's own defaults plus the command line,
  // and there is nothing to reload. main also puts the --check-config FILE here, so later steps
  // look at one path only.
  std::string configPath;
  // Kept apart from checkConfigPath because FILE may be left out: a bare --check-config sets this
  // and leaves the path empty.
  bool checkConfig = false;
  std::string checkConfigPath;  // --check-config FILE
  // Unset leaves the configuration's value alone. An option given with an empty text is still set,
  // and so still replaces it.
  std::optional<std::string> listen;
  std::optional<std::string> apiKeyFile;
  std::optional<std::string> maxBody;
  std::optional<unsigned> jobs;
  std::optional<unsigned> queue;
  std::optional<std::string> maxMemory;
  // Works one way: it can turn the sandbox off over the file, but leaving it out does not turn on
  // a sandbox the file has off.
  bool noSandbox = false;
  std::optional<double> pictureTimeout;
  std::optional<std::string> logFormat;
  std::string portFile;
};

// Puts the command line over config; false with a message on err when a value is wrong.
bool Apply(const CommandLine& line, ServiceConfig& config, std::string& error) {
  // The address is split only to check it. The text as given is what the configuration keeps; host
  // and port are dropped.
  if (line.listen) {
    std::string host;
    uint16_t port = 0;
    if (!SplitListenAddress(*line.listen, host, port)) {
      error = "--listen: '" + *line.listen + "' is not ADDRESS:PORT (127.0.0.1:8325, [::1]:8325)";
      return false;
    }
    config.server.listen = *line.listen;
  }
  if (line.apiKeyFile) {
    config.server.apiKeyFile = *line.apiKeyFile;
  }
  // Both sizes share one check and one message. The tuples hold pointers, so a size is written
  // straight into config. A wrong --max-memory is found after --max-body is already stored: when
  // this function returns false, config may be half changed and the caller must not use it.
  for (const auto& [name, text, target] :
       {std::tuple{"--max-body", &line.maxBody, &config.server.maxBody},
        std::tuple{"--max-memory", &line.maxMemory, &config.analysis.maxMemory}}) {
    if (*text) {
      const std::optional<uint64_t> size = tarquel::util::ParseByteSize(**text);
      if (!size) {
        error = std::string(name) + ": '" + **text + "' is not a size such as 32M, 512K or 1048576";
        return false;
      }
      *target = *size;
    }
  }
  if (line.jobs) {
    config.analysis.jobs = *line.jobs;
  }
  if (line.queue) {
    config.analysis.queue = *line.queue;
  }
  if (line.noSandbox) {
    config.analysis.sandbox = false;
  }
  if (line.pictureTimeout) {
    // Written as the negation of the accepted range so that NaN, for which both comparisons are
    // false, is refused too. 0 is refused, the upper limit itself is accepted.
    if (!(*line.pictureTimeout > 0 && *line.pictureTimeout <= kLongestPictureTimeoutSeconds)) {
      error = "--picture-timeout: not a number of seconds above 0, at most " +
              std::to_string(static_cast<int>(kLongestPictureTimeoutSeconds));
      return false;
    }
    config.analysis.pictureTimeout = *line.pictureTimeout;
  }
  if (line.logFormat) {
    // The parser has already refused words other than auto, json and text, so the last branch is
    // reached by "auto".
    config.log.format = *line.logFormat == "json"   ? LogFormat::kJson
                        : *line.logFormat == "text" ? LogFormat::kText
                                                    : LogFormat::kAuto;
  }
  return true;
}

}  // namespace

// The order matters: the file is read first, the command line is laid over it, and only the
// combined configuration is checked or served. Wrong usage and a wrong configuration both end with
// status 2.
int main(int argc, char** argv) {
  // A decoding worker is this program started again (engine/Worker.h): before anything else.
  if (const std::optional<int> worker = RunDecodingWorkerIfAsked(argc, argv)) {
    return *worker;
  }
  CLI::App app{
      "tarquel-serve: the fire verdicts of tarquel-scan over HTTP: a native API, the "
      "DeepStack / CodeProject.AI detection API, a page to try it, probes and metrics.",
      "tarquel-serve"};
  CommandLine line;
  app.add_option("--config", line.configPath, "the configuration file (YAML; docs/SERVE.md)")
      ->option_text("FILE");
  CLI::Option* checkOption =
      app.add_option("--check-config", line.checkConfigPath,
                     "check the configuration file (FILE, or the --config file), name the line "
                     "of every error, and stop")
          ->expected(0, 1)
          ->option_text("[FILE]");
  app.add_option("--listen", line.listen,
                 "address and port to listen on (default 127.0.0.1:8325; port 0 takes a free one)")
      ->option_text("ADDR:PORT");
  app.add_option("--api-key-file", line.apiKeyFile, "a file holding the API key clients must send")
      ->option_text("FILE");
  app.add_option("--max-body", line.maxBody, "largest request body (default 32M)")
      ->option_text("SIZE");
  // The range is checked while parsing, so Apply copies the number without a test of its own;
  // --queue works the same way, but also allows 0.
  app.add_option("--jobs", line.jobs, "analyses at once (default: the usable CPUs)")
      ->check(CLI::Range(1u, 1024u))
      ->option_text("N");
  app.add_option("--queue", line.queue, "requests admitted beyond those in analysis (default 16)")
      ->check(CLI::Range(0u, 100000u))
      ->option_text("N");
  app.add_option("--max-memory", line.maxMemory,
                 "memory the pictures in work may take (default: the cgroup limit or half of RAM)")
      ->option_text("SIZE");
  app.add_flag("--no-sandbox", line.noSandbox,
               "decode uploads in this process, not in locked-down worker processes");
  app.add_option("--picture-timeout", line.pictureTimeout,
                 "seconds one picture's decoding and analysis may take (default 5)")
      ->option_text("SECONDS");
  app.add_option("--log-format", line.logFormat, "auto (text on a terminal), json or text")
      ->check(CLI::IsMember({"auto", "json", "text"}))
      ->option_text("FORMAT");
  app.add_option("--port-file", line.portFile, "write the port listened on to FILE once bound")
      ->option_text("FILE");
  app.set_version_flag("--version", std::string("tarquel-serve ") + tarquel::kVersionText);
  // A wrong value is quoted in the message: it goes through the one escaper as every message.
  app.failure_message([](const CLI::App*, const CLI::Error& error) {
    return tarquel::util::ProgramMessage("tarquel-serve", error.what()) +
           std::string(tarquel::util::kUsageHint);
  });
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help and --version also arrive here as exceptions. exit() prints their text and returns 0;
    // for real errors it returns the library's own codes, such as 105 for a failed check, which
    // become 2.
    const int status = app.exit(error);
    return status == 0 ? 0 : 2;
  }

  const tarquel::util::Messages messages(stderr, "tarquel-serve");
  line.checkConfig = checkOption->count() > 0;
  if (!line.checkConfigPath.empty()) {
    // The paths are compared as text, so a.yaml and ./a.yaml count as two files. Naming the same
    // path twice is accepted.
    if (!line.configPath.empty() && line.configPath != line.checkConfigPath) {
      messages.SayUsage("--check-config " + line.checkConfigPath + " and --config " +
                        line.configPath + " name two files");
      return 2;
    }
    line.configPath = line.checkConfigPath;
  }
  ServiceConfig config;
  if (!line.configPath.empty()) {
    ConfigErrors errors;
    ReadConfigFile(line.configPath, config, errors);
    if (!errors.empty()) {
      std::fputs(FormatConfigErrors(line.configPath, errors).c_str(), stderr);
      return 2;
    }
  } else if (line.checkConfig) {
    messages.SayUsage("--check-config needs a file: --check-config FILE");
    return 2;
  }
  std::string error;
  // Runs in check mode as well, so a wrong value on the command line fails the check even when the
  // file is sound.
  if (!Apply(line, config, error)) {
    messages.Say(error);
    return 2;
  }
  if (line.checkConfig) {
    // The key is loaded only to learn whether it can be, and is then dropped. The path may come
    // from --api-key-file, since the command line is already applied.
    if (!config.server.apiKeyFile.empty() && !ApiKey::FromFile(config.server.apiKeyFile, error)) {
      std::fprintf(stderr, "%s: %s\n", EscapeControlCharacters(line.configPath).c_str(),
                   EscapeControlCharacters(error).c_str());
      return 2;
    }
    std::printf("%s: ok\n", EscapeControlCharacters(line.configPath).c_str());
    return 0;
  }
  // Waits until the command line is applied, because --log-format may replace the file's format.
  Log::Configure(config.log.format);
  ServerStart start;
  start.config = config;
  start.configPath = line.configPath;
  start.portFile = line.portFile;
  // Captures line by value, so the function owns its copy of the options. Apply's checks look at
  // the options and not at the configuration passed in, so values that passed above pass again on
  // each reload, and the result needs no test.
  start.applyCommandLine = [line](ServiceConfig& reloaded) {
    std::string ignored;
    Apply(line, reloaded, ignored);  // checked once at start
  };
  return RunServer(start);
}
