#pragma once
// The service's configuration file: YAML, one top-level key per section, each section read by
// the code that owns it. The loader knows only the table of sections (ConfigFile.cpp); a new
// section is its owner's settings struct, a member of ServiceConfig, its parse function and
// one line of that table (each owner reads its keys with ConfigMap.h). Every error names the line
// it is on; a key nobody owns is an error.

#include <string>

#include "serve/ConfigMap.h"
#include "serve/ServeSettings.h"

namespace tarquel::serve {

// Everything a configuration file can say, each section with its defaults.
struct ServiceConfig {
  ServerSettings server;
  AnalysisSettings analysis;
  LogSettings log;
};

// The configuration in text (named fileName in messages), read into config over its defaults;
// errors receive every problem found, each with its line. config is complete only when errors
// stays empty.
void ReadConfigText(const std::string& text, ServiceConfig& config, ConfigErrors& errors);

// The same for the file at path; a file that cannot be read is an error of line 0.
void ReadConfigFile(const std::string& path, ServiceConfig& config, ConfigErrors& errors);

// "path:line: message" per error, one a line.
std::string FormatConfigErrors(const std::string& path, const ConfigErrors& errors);

}  // namespace tarquel::serve
