/*
 * Turns paths into lists of components and compares those lists, so that a file can be named
 * relative to a root whichever of two spellings it was reached by. OpenRunRoot supplies both
 * spellings, one lexical and one from realpath. RelativeToRoot compares against each in turn, and
 * calls realpath itself only when both comparisons fail.
 */
#include "cluster/RunRoot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tarquel::cluster {

namespace {

std::string WorkingFolder() {
  std::vector<char> buffer(PATH_MAX);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    // ERANGE means only that the buffer is too small, so it is doubled; after any other failure
    // relative paths are taken from "/".
    if (errno != ERANGE) {
      return "/";
    }
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// The components of path made absolute, with "." dropped and ".." taking its parent away.
std::vector<std::string> LexicalComponents(const std::string& path) {
  // An empty path becomes the working folder itself. Doubled slashes from the join vanish below as
  // empty components.
  const std::string absolute =
      !path.empty() && path.front() == '/' ? path : WorkingFolder() + "/" + path;
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= absolute.size()) {
    std::size_t end = absolute.find('/', start);
    if (end == std::string::npos) {
      end = absolute.size();
    }
    const std::string component = absolute.substr(start, end - start);
    if (component == "..") {
      // ".." at the top stays at the top: "/../a/./b/" gives {a, b}.
      if (!components.empty()) {
        components.pop_back();
      }
    } else if (!component.empty() && component != ".") {
      components.push_back(component);
    }
    start = end + 1;
  }
  return components;
}

std::string JoinAbsolute(const std::vector<std::string>& components) {
  std::string joined;
  for (const std::string& component : components) {
    joined += "/" + component;
  }
  return joined.empty() ? "/" : joined;
}

// path's components after those of base, joined by "/"; nothing when base is not a proper
// prefix of path.
std::optional<std::string> Below(const std::vector<std::string>& path,
                                 const std::vector<std::string>& base) {
  // Equal lengths are refused too, so the root itself has no name. Comparing whole components
  // keeps {a, bc} from lying under {a, b}, which a string prefix test would allow.
  if (path.size() <= base.size()) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (path[i] != base[i]) {
      return std::nullopt;
    }
  }
  std::string relative;
  for (std::size_t i = base.size(); i < path.size(); ++i) {
    relative += (relative.empty() ? "" : "/") + path[i];
  }
  return relative;
}

std::optional<std::string> RealPath(const std::string& path) {
  // Given a null buffer, realpath allocates the result, which must be freed here.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    return std::nullopt;
  }
  std::string result = resolved;
  std::free(resolved);
  return result;
}

}  // namespace

std::optional<RunRoot> OpenRunRoot(const std::string& folder, std::string& error) {
  const std::optional<std::string> resolved = RealPath(folder);
  struct stat status {};
  if (!resolved || ::stat(resolved->c_str(), &status) != 0) {
    error = "cannot use root '" + folder + "': " + std::strerror(errno);
    return std::nullopt;
  }
  if (!S_ISDIR(status.st_mode)) {
    error = "cannot use root '" + folder + "': not a folder";
    return std::nullopt;
  }
  return RunRoot{JoinAbsolute(LexicalComponents(folder)), *resolved};
}

std::optional<std::string> RelativeToRoot(const RunRoot& root, const std::string& path) {
  const std::vector<std::string> components = LexicalComponents(path);
  if (auto relative = Below(components, LexicalComponents(root.given))) {
    return relative;
  }
  const std::vector<std::string> resolvedRoot = LexicalComponents(root.resolved);
  if (auto relative = Below(components, resolvedRoot)) {
    return relative;
  }
  // "/" has no last component to split off, and end() - 1 would be invalid.
  if (components.empty()) {
    return std::nullopt;
  }
  // Only the parent is resolved. With the resolved root /data/a and /mnt/x linking to /data/a/x,
  // /mnt/x/f becomes x/f even when f is itself a link.
  std::vector<std::string> parent(components.begin(), components.end() - 1);
  const std::optional<std::string> resolvedParent = RealPath(JoinAbsolute(parent));
  if (!resolvedParent) {
    return std::nullopt;
  }
  std::vector<std::string> resolved = LexicalComponents(*resolvedParent);
  resolved.push_back(components.back());
  return Below(resolved, resolvedRoot);
}

}  // namespace tarquel::cluster
