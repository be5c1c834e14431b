#pragma once
// Where one picture's files go, and how their names are made.

#include <string>

namespace tarquel::exports {

// Where one picture's files go; an empty path means that file is not made.
struct SaveTargets {
  std::string maskPath;     // the final colour mask, a greyscale PNG
  std::string edgesPath;    // the edge map, a greyscale PNG
  std::string overlayPath;  // both drawn over the photo, a JPEG of at most 2048 px
  // A report's pictures: the overlay it opens (1024 px), the card's photo (200 px, JPEG) and
  // its mask and edge layers (RGBA PNGs of the same size).
  std::string reportOverlayPath;
  std::string thumbnailPath;
  std::string thumbnailMaskPath;
  std::string thumbnailEdgesPath;

  // True when any file is to be made: the picture must then be decoded.
  bool any() const {
    return !maskPath.empty() || !edgesPath.empty() || !overlayPath.empty() ||
           !reportOverlayPath.empty() || !thumbnailPath.empty() || !thumbnailMaskPath.empty() ||
           !thumbnailEdgesPath.empty();
  }
};

// folder + "/" + stem + suffix (no second slash when folder ends with one); empty when folder
// is empty.
std::string SavePath(const std::string& folder, const std::string& stem, const char* suffix);

// Where a grid of the picture named relative is saved under --root: folder/relative + suffix,
// the subfolders mirrored ("a/b/c.jpg" gives "folder/a/b/c.jpg.mask.png"). Keeping the
// extension keeps "c.jpg" and "c.png" apart; the name is the same in every run and shard.
std::string MirroredGridPath(const std::string& folder, const std::string& relative,
                             const char* suffix);

}  // namespace tarquel::exports
