#pragma once
// The folder listing of the desktop tool.

#include <string>
#include <vector>

namespace tarquel {

// Which entries FindPictureNames leaves in.
struct PictureListing {
  // Names that begin with "." are left out unless this is set.
  bool includeHidden = false;
};

// The bare names of the pictures in folder, in byte order: regular files (or links to
// regular files) whose names end in ".jpg", ".jpeg" or ".png", ignoring ASCII case. Folders,
// dangling links and other kinds of entry are left out, and so are hidden names unless
// listing.includeHidden. Names are the file system's own bytes. An unreadable or missing
// folder lists nothing. Never throws.
std::vector<std::string> FindPictureNames(const std::string& folder, PictureListing listing = {});

// Whether name ends in one of the suffixes FindPictureNames lists, ignoring ASCII case.
bool HasPictureSuffix(const std::string& name);

// Whether the file at path is a regular file (after links) whose first bytes are those of a
// JPEG (FF D8 FF) or a PNG (the PNG signature): the kinds the decoder reads. False for
// anything else, for a file that cannot be opened and for what is not a regular file; a FIFO
// or a device is never read. Never throws.
bool HasPictureSignature(const std::string& path);

}  // namespace tarquel
