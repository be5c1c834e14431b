/*
 * Finds where the process's cgroups are mounted and reads the given control files there and in the
 * folders above. ReadCgroupFiles goes through the mounts, asks ProcessCgroup for the process's
 * path in the matching hierarchy, cuts it to the mount with BelowRoot and lets ReadUpwards append
 * one entry per folder whose files could be read. Entries follow the order of the mounts, then
 * nearest folder first. What is missing shortens the list instead of failing the call.
 */
#include "engine/CgroupFiles.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

namespace tarquel::engine {

namespace {

struct CgroupMount {
  std::string mountPoint;
  std::string root;  // the cgroup the mount shows at its mount point
  bool unified = false;
  std::vector<std::string> controllers;  // v1 only
};

// Empty parts in the middle are kept, but a separator at the end adds none: "a,,b" gives three
// parts, "a," gives one, and empty text gives none.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream stream(text);
  while (std::getline(stream, part, separator)) {
    parts.push_back(part);
  }
  return parts;
}

// /proc/self/mountinfo: "id parent major:minor root mountpoint options ... - type source
// superoptions"; the optional fields before "-" vary in number.
std::vector<CgroupMount> CgroupMounts() {
  std::vector<CgroupMount> mounts;
  std::ifstream mountinfo("/proc/self/mountinfo");
  for (std::string line; std::getline(mountinfo, line);) {
    const std::vector<std::string> fields = Split(line, ' ');
    // In "36 25 0:31 / /sys/fs/cgroup/cpu rw shared:9 - cgroup cgroup rw,cpu" the dash is field 7,
    // so the type is field 8 and the super options are field 10.
    std::size_t dash = 0;
    while (dash < fields.size() && fields[dash] != "-") {
      ++dash;
    }
    if (fields.size() < 5 || dash + 1 >= fields.size()) {
      continue;
    }
    const std::string& type = fields[dash + 1];
    if (type != "cgroup" && type != "cgroup2") {
      continue;
    }
    CgroupMount mount;
    mount.root = fields[3];
    mount.mountPoint = fields[4];
    mount.unified = type == "cgroup2";
    if (!mount.unified && dash + 3 < fields.size()) {
      mount.controllers = Split(fields[dash + 3], ',');
    }
    mounts.push_back(std::move(mount));
  }
  return mounts;
}

// /proc/self/cgroup: "id:controllers:path"; the unified hierarchy is "0::path".
std::optional<std::string> ProcessCgroup(bool unified, std::string_view controller) {
  std::ifstream cgroups("/proc/self/cgroup");
  for (std::string line; std::getline(cgroups, line);) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) {
      continue;
    }
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    // The id must be exactly "0" and the controllers empty: "0::/user.slice" gives "/user.slice".
    if (unified && line.compare(0, first, "0") == 0 && controllers.empty()) {
      return path;
    }
    if (!unified) {
      // Whole names are compared, so "4:cpu,cpuacct:/a" matches "cpu" but "5:cpuset:/a" does not.
      for (const std::string& name : Split(controllers, ',')) {
        if (name == controller) {
          return path;
        }
      }
    }
  }
  return std::nullopt;
}

// An empty file gives an empty string, which counts as read, unlike a file that does not open.
std::optional<std::string> ReadWhole(const std::string& path) {
  std::ifstream file(path);
  if (!file.is_open()) {
    return std::nullopt;
  }
  std::string contents((std::istreambuf_iterator<char>(file)), {});
  if (file.bad()) {
    return std::nullopt;
  }
  return contents;
}

// The process's cgroup path below the mount's root: a container usually sees its own cgroup
// mounted at the mount point, with /proc/self/cgroup naming it in full or as "/".
std::string BelowRoot(const std::string& cgroup, const std::string& root) {
  if (root == "/" || root.empty()) {
    return cgroup;
  }
  // The character after the root must be a slash or the end: with root "/docker/ab",
  // "/docker/ab/job" becomes "/job", while "/docker/abc" is no match and falls through to "/".
  if (cgroup.compare(0, root.size(), root) == 0 &&
      (cgroup.size() == root.size() || cgroup[root.size()] == '/')) {
    return cgroup.substr(root.size());
  }
  return "/";
}

// For "/a/b" this reads the files in mountPoint/a/b, then mountPoint/a, then mountPoint itself,
// and stops there.
void ReadUpwards(const std::string& mountPoint, std::string cgroup,
                 const std::vector<std::string_view>& files, std::vector<std::string>& contents) {
  for (;;) {
    // Trailing slashes go first, or the search for the parent below would find the same folder
    // again.
    while (cgroup.size() > 1 && cgroup.back() == '/') {
      cgroup.pop_back();
    }
    const std::string folder = cgroup == "/" || cgroup.empty() ? mountPoint : mountPoint + cgroup;
    std::string joined;
    bool whole = true;
    for (const std::string_view file : files) {
      const std::optional<std::string> text = ReadWhole(folder + "/" + std::string(file));
      whole = whole && text.has_value();
      if (!joined.empty()) {
        joined += '\n';
      }
      joined += text.value_or("");
    }
    // A folder lacking one of the files adds nothing, so a quota is not paired with a missing
    // period; the climb goes on regardless.
    if (whole) {
      contents.push_back(joined);
    }
    if (cgroup == "/" || cgroup.empty()) {
      return;
    }
    const std::size_t slash = cgroup.rfind('/');
    cgroup = slash == 0 || slash == std::string::npos ? "/" : cgroup.substr(0, slash);
  }
}

}  // namespace

std::vector<std::string> ReadCgroupFiles(std::string_view v1Controller,
                                         const std::vector<std::string_view>& v1Files,
                                         std::string_view v2File) {
  std::vector<std::string> contents;
  for (const CgroupMount& mount : CgroupMounts()) {
    if (mount.unified) {
      if (const std::optional<std::string> cgroup = ProcessCgroup(true, "")) {
        ReadUpwards(mount.mountPoint, BelowRoot(*cgroup, mount.root), {v2File}, contents);
      }
      continue;
    }
    bool carries = false;
    for (const std::string& controller : mount.controllers) {
      carries = carries || controller == v1Controller;
    }
    if (carries) {
      if (const std::optional<std::string> cgroup = ProcessCgroup(false, v1Controller)) {
        ReadUpwards(mount.mountPoint, BelowRoot(*cgroup, mount.root), v1Files, contents);
      }
    }
  }
  return contents;
}

}  // namespace tarquel::engine
