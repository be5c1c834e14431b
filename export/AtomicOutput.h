#pragma once
// An output file that appears under its name only when it is complete: written to a temporary
// name in the same folder, synced, then renamed over the name in one step.

#include <cstdio>
#include <string>
#include <string_view>

namespace tarquel::exports {

// True when fileName (without folder) is one AtomicOutput writes to before renaming:
// ".<name>.partial-XXXXXX".
bool IsTemporaryOutputName(std::string_view fileName);

class AtomicOutput {
 public:
  AtomicOutput() = default;
  ~AtomicOutput();  // removes the temporary file unless committed
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;

  // Creates the temporary file beside path, with the permissions a new file would get.
  // False with error set ("cannot create '<temp>': <reason>") when that fails.
  bool Open(const std::string& path, std::string& error);

  // The stream to write to; null before Open.
  std::FILE* stream() const { return stream_; }

  // Flushes, fsyncs and closes the temporary file, renames it to the path and fsyncs the
  // folder, so that after a crash the path holds either the old file or the whole new one.
  // False with error set when any step fails; the temporary file is then removed.
  bool Commit(std::string& error);

 private:
  std::string path_;
  std::string temporaryPath_;
  std::FILE* stream_ = nullptr;
};

}  // namespace tarquel::exports
