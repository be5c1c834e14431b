// The configuration file: the values each section reads, and every kind of error named with
// its line.

#include "serve/ConfigFile.h"

#include <gtest/gtest.h>

namespace tarquel::serve {
namespace {

TEST(ConfigFile, ReadsEverySectionOverTheDefaults) {
  // The reader writes over whatever the config already holds, so a fresh one supplies the defaults
  // for keys the text leaves out.
  ServiceConfig config;
  ConfigErrors errors;
  ReadConfigText(R"(# the service
server:
  listen: "[::1]:0"
  api_key_file: /etc/tarquel/api-key
  max_body: 8M
  max_header: 16K
  header_timeout: 2.5
  body_timeout: 30
  io_threads: 3
analysis:
  jobs: 4
  queue: 0
  max_memory: 1G
  sandbox: false
  picture_timeout: 0.5
log: {format: json}
)",
                 config, errors);
  ASSERT_TRUE(errors.empty()) << FormatConfigErrors("f", errors);
  EXPECT_EQ(config.server.listen, "[::1]:0");
  EXPECT_EQ(config.server.apiKeyFile, "/etc/tarquel/api-key");
  // Size suffixes are binary multiples: 8M is 8 * 2^20 = 8388608 bytes, and 16K below is 16 * 2^10
  // = 16384.
  EXPECT_EQ(config.server.maxBody, 8u << 20);
  EXPECT_EQ(config.server.maxHeader, 16u << 10);
  EXPECT_EQ(config.server.headerTimeout, 2.5);
  EXPECT_EQ(config.server.bodyTimeout, 30);
  // The text has no write_timeout. Comparing with a fresh ServerSettings keeps this check valid if
  // the default changes.
  EXPECT_EQ(config.server.writeTimeout, ServerSettings{}.writeTimeout);
  EXPECT_EQ(config.server.ioThreads, 3u);
  EXPECT_EQ(config.analysis.jobs, 4u);
  EXPECT_EQ(config.analysis.queue, 0u);
  EXPECT_EQ(config.analysis.maxMemory, 1u << 30);
  EXPECT_FALSE(config.analysis.sandbox);
  EXPECT_EQ(config.analysis.pictureTimeout, 0.5);
  EXPECT_EQ(config.log.format, LogFormat::kJson);

  // Empty text, and a section with no keys under it, are both valid and leave the defaults alone.
  // The error list is reused: it was asserted empty above, so it must still be empty after both
  // reads.
  ServiceConfig empty;
  ReadConfigText("", empty, errors);
  ReadConfigText("server:\n", empty, errors);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(empty.server.listen, "127.0.0.1:8325");
  // Uploads are outside input: decoded in the workers, each within 5 s, unless the file says.
  EXPECT_TRUE(empty.analysis.sandbox);
  EXPECT_EQ(empty.analysis.pictureTimeout, 5);
}

TEST(ConfigFile, NamesTheLineOfEveryError) {
  ServiceConfig config;
  ConfigErrors errors;
  ReadConfigText(R"(server:
  listen: localhost
  max_body: lots
  header_timeout: -1
  lisen: 127.0.0.1:1
  max_body: 2M
analysis:
  jobs: 2000
  queue: [1, 2]
  sandbox: no
  picture_timeout: 0
cameras:
  yard: {url: rtsp://x}
log:
  format: xml
server: {}
)",
                 config, errors);
  std::vector<std::pair<int, std::string>> found;
  for (const ConfigError& error : errors.all()) {
    found.emplace_back(error.line, error.message);
  }
  const std::vector<std::pair<int, std::string>> expected = {
      {2, "server.listen: 'localhost' is not ADDRESS:PORT"},
      {3, "server.max_body: 'lots' is not a size"},
      {4, "server.header_timeout: '-1' is not a number of seconds above 0"},
      {5, "unknown key 'server.lisen'"},
      {6, "'server.max_body' is given twice (first on line 3)"},
      {8, "analysis.jobs: '2000' is not a whole number from 0 to 1024"},
      {9, "analysis.queue: must be a single value"},
      {10, "analysis.sandbox: 'no' is neither true nor false"},
      {11, "analysis.picture_timeout: '0' is not a number of seconds above 0"},
      {12, "unknown section 'cameras' (known: server, analysis, log)"},
      {15, "log.format: 'xml' is none of auto, json, text"},
      {16, "'server' is given twice (first on line 1)"},
  };
  // Must stop the test here on a mismatch, because the loop indexes both lists up to the expected
  // size.
  ASSERT_EQ(found.size(), expected.size()) << FormatConfigErrors("tarquel.yaml", errors);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(found[i].first, expected[i].first) << found[i].second;
    // The expected texts are fragments, so a message may say more than they do.
    EXPECT_NE(found[i].second.find(expected[i].second), std::string::npos) << found[i].second;
  }
  EXPECT_NE(FormatConfigErrors("tarquel.yaml", errors).find("tarquel.yaml:12: unknown section"),
            std::string::npos);
}

TEST(ConfigFile, SyntaxErrorsAndFilesThatCannotBeRead) {
  ServiceConfig config;
  ConfigErrors errors;
  ReadConfigText("server:\n  listen: [unclosed\n", config, errors);
  ASSERT_EQ(errors.all().size(), 1u);
  EXPECT_GE(errors.all()[0].line, 2);
  EXPECT_NE(errors.all()[0].message.find("not YAML"), std::string::npos);

  // A list at the top is valid YAML but not a map of sections. It gets its own error list, as the
  // one above already holds an error.
  ConfigErrors notMap;
  ReadConfigText("- a\n- b\n", config, notMap);
  ASSERT_EQ(notMap.all().size(), 1u);
  EXPECT_EQ(notMap.all()[0].line, 1);

  ConfigErrors missing;
  ReadConfigFile("/nonexistent/tarquel.yaml", config, missing);
  ASSERT_EQ(missing.all().size(), 1u);
  // There is no line to name here, so the output goes from the path straight to the message,
  // without a number between them.
  EXPECT_EQ(FormatConfigErrors("/nonexistent/tarquel.yaml", missing),
            "/nonexistent/tarquel.yaml: cannot open: No such file or directory\n");
}

}  // namespace
}  // namespace tarquel::serve
