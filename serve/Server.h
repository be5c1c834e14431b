#pragma once
// tarquel-serve's HTTP side (Boost.Beast on Asio): the listener, one session per connection
// with its read and write deadlines, the admission of analyses to the pool, the signals
// (SIGTERM and SIGINT drain, SIGHUP reloads the configuration) and the operations routes.

#include <functional>
#include <string>

#include "serve/ConfigFile.h"

namespace tarquel::serve {

struct ServerStart {
  ServiceConfig config;    // with the command line's values already over the file's
  std::string configPath;  // empty: no file to reload on SIGHUP
  // Puts the command line's values over a configuration read again on SIGHUP.
  std::function<void(ServiceConfig&)> applyCommandLine;
  std::string portFile;  // empty: none; else the bound port is written there, atomically
};

// Serves until SIGTERM or SIGINT has drained the requests in work. Returns the exit status:
// 0 after a drain, 1 when the drain ran out of time, 2 when the service could not start
// (the address cannot be bound, the API key file cannot be read), each with a log line.
int RunServer(const ServerStart& start);

}  // namespace tarquel::serve
