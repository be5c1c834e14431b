#pragma once
// Telling an upload in progress from a finished picture: the names uploaders give their
// temporary files, and the end markers of JPEG and PNG.

#include <string>
#include <string_view>

#include "platform/PictureFile.h"

namespace tarquel::watch {

// True for the names of files still being uploaded or otherwise not meant to be read: names
// starting with '.', ending in ".part", ".tmp" or ".crdownload" (any case), or holding
// ".in." (FTP servers that write ".in.NAME." until the upload ends).
bool IsTemporaryUploadName(std::string_view name);

enum class UploadState {
  kComplete,    // the end marker is there, or the file is neither JPEG nor PNG
  kIncomplete,  // a JPEG or PNG without its end marker: still arriving, or cut off
  kUnreadable,  // the file could not be opened or read
};

// Looks at the first and last bytes of the file at path. A JPEG (FF D8 FF ...) is complete
// when it ends with the end-of-image marker FF D9; trailing bytes 00 and FF after it are
// taken as padding, as some cameras write. A PNG (its 8-byte signature) is complete when it
// ends with the 12-byte IEND chunk, trailing 00 bytes allowed. Any other file is left to the
// decoder to judge.
// The file is opened as rule says (PictureFile::Open); one it refuses is kUnreadable.
UploadState CheckUpload(const std::string& path, const OpenRule& rule = {});

}  // namespace tarquel::watch
