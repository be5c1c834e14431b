#pragma once
// Reading the control files of the cgroups that hold this process, v1 and v2 alike.

#include <string>
#include <string_view>
#include <vector>

namespace tarquel::engine {

// The contents of every copy of a control file that binds this process: the file in the
// process's own cgroup and in each of its ancestors up to the root of the mounted hierarchy,
// nearest first. v2File is looked for in the unified (cgroup2) hierarchy; v1Files in the v1
// hierarchy that carries v1Controller ("cpu", "memory"), where one entry is the contents of
// all of them joined by line feeds (a quota and its period), taken only when all exist.
// Files that do not exist or cannot be read are left out: no cgroups gives an empty list.
std::vector<std::string> ReadCgroupFiles(std::string_view v1Controller,
                                         const std::vector<std::string_view>& v1Files,
                                         std::string_view v2File);

}  // namespace tarquel::engine
