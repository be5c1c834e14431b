/*
 * Checks which names a folder listing returns and which files count as pictures by their first
 * bytes. Each test fills its own temporary folder with files, links or pipes and compares the
 * result with an exact list or answer. The listing goes by name and kind of file, so one-byte
 * files will do for it, while the signature check looks at content and needs real image bytes. One
 * test carries a listed name on to the decoder, to show that it still opens the file.
 */
#include "platform/FileFinder.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/Picture.h"
#include "tests/platform/PictureFixtures.h"

namespace tarquel {
namespace {

using testing::TempFolder;
using Names = std::vector<std::string>;

TEST(FindPictureNames, ListsANameThatIsNotUtf8ByteForByteAndItOpens) {
  const TempFolder folder;
  const std::string name = "caf\xE9 \xFF\xFE.jpg";  // Latin-1 and stray bytes
  const testing::PngImage image(3, 2, PNG_COLOR_TYPE_GRAY, 8, {0, 50, 100, 150, 200, 250});
  folder.Write(name, testing::EncodePng(image));
  const Names names = FindPictureNames(folder.path().string());
  // This must stop the test on a mismatch, because names[0] is read next.
  ASSERT_EQ(names, Names{name});
  const Picture picture = DecodePictureFile(folder.path() / names[0]);
  ASSERT_TRUE(picture.ok()) << picture.error();
  EXPECT_EQ(picture.width(), 3);
  EXPECT_EQ(picture.height(), 2);
}

TEST(FindPictureNames, ListsNothingForAFolderItCannotRead) {
  const TempFolder folder;
  folder.Write("file.jpg", {1});
  EXPECT_EQ(FindPictureNames((folder.path() / "absent").string()), Names{});
  EXPECT_EQ(FindPictureNames((folder.path() / "file.jpg").string()), Names{}) << "a file";
  EXPECT_EQ(FindPictureNames(""), Names{});
  std::filesystem::create_directory(folder.path() / "empty");
  EXPECT_EQ(FindPictureNames((folder.path() / "empty").string()), Names{});
}

TEST(FindPictureNames, ListsNothingForAFolderWithoutPermission) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "permission bits do not stop root from reading a folder";
  }
  const TempFolder folder;
  const std::filesystem::path locked = folder.path() / "locked";
  std::filesystem::create_directory(locked);
  // The file goes in before the folder is locked, so an empty listing can only come from the
  // missing permission and not from an empty folder.
  std::filesystem::copy_file(folder.Write("a.jpg", {1}), locked / "a.jpg");
  ::chmod(locked.c_str(), 0);
  // A failed EXPECT does not end the test, so the mode is restored either way and the folder can
  // be read and emptied again.
  EXPECT_EQ(FindPictureNames(locked.string()), Names{});
  ::chmod(locked.c_str(), 0700);
}

// --- The window's listing of pictures ---

TEST(FindPictureNames, ListsRegularJpegAndPngFilesInByteOrderIgnoringCase) {
  const TempFolder folder;
  for (const char* name : {"b.jpg", "A.JPEG", "c.Png", "d.JpG", "e.jpeg.txt", "f.gif", "jpg",
                           "g.jpg ", "\xE9t\xE9.png"}) {
    folder.Write(name, {1});
  }
  // The name starting with byte 0xE9 comes last, which needs bytes compared as unsigned; as a
  // signed char it would be negative and sort first. A name without a dot and one with a space
  // after its extension are left out.
  EXPECT_EQ(FindPictureNames(folder.path().string()),
            (Names{"A.JPEG", "b.jpg", "c.Png", "d.JpG", "\xE9t\xE9.png"}));
}

TEST(FindPictureNames, LeavesOutFoldersDanglingLinksOtherKindsAndHiddenNamesUnlessAsked) {
  const TempFolder folder;
  for (const char* name : {"photo.jpg", ".hidden.jpg", ".jpg", ".png"}) {
    folder.Write(name, {1});
  }
  std::filesystem::create_directory(folder.path() / "album.jpg");
  std::filesystem::create_symlink("nowhere", folder.path() / "dangling.jpg");
  // Link targets are relative to the folder that holds the link. This one leads to a regular file
  // and is listed under its own name; the next leads to a folder and is not.
  std::filesystem::create_symlink("photo.jpg", folder.path() / "link.jpg");
  std::filesystem::create_symlink("album.jpg", folder.path() / "folderlink.png");
  ASSERT_EQ(::mkfifo((folder.path() / "pipe.jpg").c_str(), 0600), 0);

  EXPECT_EQ(FindPictureNames(folder.path().string()), (Names{"link.jpg", "photo.jpg"}));
  EXPECT_EQ(FindPictureNames(folder.path().string(), PictureListing{.includeHidden = true}),
            (Names{".hidden.jpg", ".jpg", ".png", "link.jpg", "photo.jpg"}));
}

TEST(HasPictureSignature, TellsJpegAndPngByTheirFirstBytesAndNeverWaitsOnAFifo) {
  const TempFolder folder;
  const testing::PngImage image(3, 2, PNG_COLOR_TYPE_GRAY, 8, {0, 50, 100, 150, 200, 250});
  const struct {
    const char* name;
    testing::Bytes bytes;
    bool picture;
  } rows[] = {
      {"real.png", testing::EncodePng(image), true},
      {"real.jpg", testing::GradientJpeg(TJSAMP_420), true},
      {"named.txt", testing::GradientJpeg(TJSAMP_444), true},  // by content, not by name
      {"cut.jpg", {0xFF, 0xD8, 0xFF}, true},                   // the decoder says what is wrong
      {"notes.jpg", {'h', 'e', 'l', 'l', 'o'}, false},
      {"short.png", {0x89, 'P', 'N'}, false},
      {"empty.jpg", {}, false},
  };
  // The first three bytes are enough for a JPEG, but three bytes of the eight-byte PNG signature
  // are not.
  for (const auto& row : rows) {
    EXPECT_EQ(HasPictureSignature(folder.Write(row.name, row.bytes).string()), row.picture)
        << row.name;
  }
  // Opening a pipe for reading normally blocks until a writer appears, and none does here, so a
  // plain open would hang the test.
  ASSERT_EQ(::mkfifo((folder.path() / "pipe.jpg").c_str(), 0600), 0);
  EXPECT_FALSE(HasPictureSignature((folder.path() / "pipe.jpg").string()));
  EXPECT_FALSE(HasPictureSignature(folder.path().string())) << "a folder";
  EXPECT_FALSE(HasPictureSignature((folder.path() / "absent.jpg").string()));
}

}  // namespace
}  // namespace tarquel
