/*
 * Fills a ServiceConfig from YAML by handing each top-level entry to the reader of its section,
 * and formats the errors met. ReadConfigFile loads the text and passes it to ReadConfigText, which
 * parses it and looks each key up in kSections. Text that does not parse, or is not a mapping,
 * ends the reading at once; a bad section is recorded and the rest are still read, so one run can
 * report several problems.
 */
#include "serve/ConfigFile.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <system_error>

#include "util/TextEscape.h"

namespace tarquel::serve {

namespace {

// The sections a file may hold, each read by its owner. A new section is one line here.
struct Section {
  std::string_view key;
  // A plain function pointer, so the table's lambdas must capture nothing.
  void (*read)(const YAML::Node& node, ServiceConfig& config, ConfigErrors& errors);
};
constexpr Section kSections[] = {
    {"server", [](const YAML::Node& n, ServiceConfig& c,
                  ConfigErrors& e) { ReadServerSection(n, c.server, e); }},
    {"analysis", [](const YAML::Node& n, ServiceConfig& c,
                    ConfigErrors& e) { ReadAnalysisSection(n, c.analysis, e); }},
    {"log",
     [](const YAML::Node& n, ServiceConfig& c, ConfigErrors& e) { ReadLogSection(n, c.log, e); }},
};

// Joined in table order: "server, analysis, log".
std::string KnownSections() {
  std::string known;
  for (const Section& section : kSections) {
    known += (known.empty() ? "" : ", ") + std::string(section.key);
  }
  return known;
}

}  // namespace

void ReadConfigText(const std::string& text, ServiceConfig& config, ConfigErrors& errors) {
  YAML::Node document;
  try {
    document = YAML::Load(text);
  } catch (const YAML::ParserException& error) {
    errors.AddAtLine(error.mark.is_null() ? 0 : error.mark.line + 1, "not YAML: " + error.msg);
    return;
  } catch (const YAML::Exception& error) {
    errors.AddAtLine(0, std::string("not YAML: ") + error.what());
    return;
  }
  if (document.IsNull()) {
    return;  // an empty file: every default
  }
  if (!document.IsMap()) {
    errors.Add(document, "the file must be a mapping of sections (" + KnownSections() + ")");
    return;
  }
  ForEachEntry(document, "", errors, [&](const YAML::Node& key, const YAML::Node& value) {
    const std::string name = key.Scalar();
    const auto section = std::find_if(std::begin(kSections), std::end(kSections),
                                      [&name](const Section& s) { return s.key == name; });
    if (section == std::end(kSections)) {
      errors.Add(key, "unknown section '" + name + "' (known: " + KnownSections() + ")");
      return;
    }
    // Caught for each section, so that one reader's exception does not stop the others. What that
    // reader had set before it threw stays in config.
    try {
      section->read(value, config, errors);
    } catch (const YAML::Exception& error) {
      errors.Add(value, "'" + name + "': " + error.what());
    }
  });
}

void ReadConfigFile(const std::string& path, ServiceConfig& config, ConfigErrors& errors) {
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) {
    errors.AddAtLine(0, "cannot open: " + std::system_category().message(errno));
    return;
  }
  std::ostringstream text;
  text << file.rdbuf();
  // An empty file is no error here: the failed insertion marks text, not file, and the empty text
  // then leaves every default.
  if (file.bad()) {
    errors.AddAtLine(0, "cannot read the file");
    return;
  }
  ReadConfigText(text.str(), config, errors);
}

std::string FormatConfigErrors(const std::string& path, const ConfigErrors& errors) {
  std::string text;
  for (const ConfigError& error : errors.all()) {
    // Messages can quote keys and values from the file, so they are escaped as the path is; the
    // closing line feed is added outside the escaping.
    text += util::EscapeControlCharacters(path);
    if (error.line > 0) {
      text += ':';
      text += std::to_string(error.line);
    }
    text += ": " + util::EscapeControlCharacters(error.message) + "\n";
  }
  return text;
}

}  // namespace tarquel::serve
