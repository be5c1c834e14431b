#pragma once
// Opening a file by a path that outside hands may have shaped: the links on the way followed or
// not, and a folder the path may not leave. The pictures of a watched folder, of a folder the
// tool lists and of a run's --root are opened this way (platform/PictureFile.h), so that a link
// arriving among them, or a name swapped for one between the listing and the opening, can make
// the tool read nothing outside the folder it was given.

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace tarquel::util {

// How a path is opened.
struct OpenRule {
  // The folder the file must lie beneath; empty: the path is opened as it stands. The folder
  // itself is opened as named (its own links followed: the user named it); below it the path
  // is resolved beneath it, so that no link and no ".." takes the opening outside it.
  std::string beneath;
  // With beneath: the path below it, relative ("sub/a.jpg").
  std::string below;
  // False: no symbolic link is followed: none below the folder, or, without a folder, not the
  // file itself (O_NOFOLLOW). True: links are followed, beneath the folder when there is one.
  bool followLinks = true;
};

// How a path beneath a folder is resolved: by the kernel (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_MAGICLINKS, RESOLVE_NO_SYMLINKS when links are not followed), or by a walk of its
// components, each opened with openat(O_PATH | O_NOFOLLOW) from the one before and links read
// and resolved by hand, where the kernel has no openat2 (before Linux 5.6, or a seccomp filter
// that refuses it). kAuto takes the kernel's where it has it.
enum class BeneathResolver { kAuto, kKernel, kWalk };

// True when the kernel resolves paths beneath a folder (openat2 works); asked once.
bool KernelResolvesBeneath();

// Opens below (relative; an absolute path leads outside) beneath the folder open at folder,
// with flags (O_RDONLY, O_PATH, ... ; O_CLOEXEC is added, and O_NOFOLLOW when links are not
// followed). Returns the descriptor, or -1 with errno set: ELOOP for a link met while links
// are not followed (or too many links), EXDEV for a link or ".." that leads outside the folder,
// otherwise as openat sets it. With O_PATH a last component that is a link not followed is
// opened itself, so that fstat shows the link.
int OpenBeneath(int folder, std::string_view below, int flags, bool followLinks,
                BeneathResolver resolver = BeneathResolver::kAuto);

// Opens path as rule says, with flags (O_CLOEXEC added): a descriptor, or -1 with errno set.
int OpenByRule(const std::string& path, const OpenRule& rule, int flags);

// What fstat says of the file that OpenByRule would open (of the link itself when the rule
// does not follow it); 0, or the errno of the failure.
int StatByRule(const std::string& path, const OpenRule& rule, struct stat& status);

}  // namespace tarquel::util
