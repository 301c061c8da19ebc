// The listing parser: a handset's listing text sorted into photo folders,
// pictures with their sizes, music files and other entries.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "transport/handset_files.h"
#include "transport/ucs2_hex.h"

namespace {

using transport::CHandsetDir;
using transport::NameSet;
using transport::SizeMap;

// Takes its text by value because ToUcs2Hex converts in place. Each UTF-16 unit becomes four hex
// digits, so "." turns into 002E.
std::string Hex(std::string text) {
  transport::ToUcs2Hex(text);
  return text;
}
// Builds one entry as the parser expects it: Line("Music", 0, 16) gives +EFSL:
// "004D0075007300690063", 0, 16 and a CR LF.
std::string Line(const std::string& name, long long size, int attribute) {
  return "+EFSL: \"" + Hex(name) + "\", " + std::to_string(size) + ", " +
         std::to_string(attribute) + "\r\n";
}
std::string Listing(const std::string& lines) { return "\r\n" + lines + "\r\nOK\r\n"; }

// The query's result can be ignored here and in the three helpers below: a query that finds
// nothing leaves the container alone, so the fresh one comes back empty.
NameSet Photos(const CHandsetDir& d) {
  NameSet s;
  d.GetPhotoFolders(s);
  return s;
}
NameSet Images(const CHandsetDir& d) {
  NameSet s;
  d.GetImageFiles(s);
  return s;
}
NameSet Others(const CHandsetDir& d) {
  NameSet s;
  d.GetOtherEntries(s);
  return s;
}
SizeMap Sizes(const CHandsetDir& d) {
  SizeMap m;
  d.GetImageSizes(m);
  return m;
}

// Attribute 16 marks a folder and 32 a file. "Odd" has 18, which is 16 + 2, and must still be
// sorted like the plain folder "Music".
TEST(HandsetDir, AFolderListingAsTheHandsetSendsIt) {
  const CHandsetDir dir(Listing(Line(".", 0, 16) + Line("..", 0, 16) + Line("Images", 0, 16) +
                                Line("Music", 0, 16) + Line("我的相册", 0, 16) +
                                Line("photo.JPG", 512, 32) + Line("empty.jpg", 0, 32) +
                                Line("README", 40, 32) + Line("song.mp3", 4000, 32) +
                                Line("Odd", 0, 18)));
  // The Chinese folder name is spelled out in hex instead of going through Hex, so a mistake in
  // the conversion can't cancel itself out.
  EXPECT_EQ(Photos(dir), (NameSet{Hex("Images"), "6211768476F8518C"}));
  EXPECT_EQ(Others(dir), (NameSet{Hex("Music"), Hex("Odd")}));
  // empty.jpg is missing because a picture of size 0 isn't counted.
  EXPECT_EQ(Images(dir), (NameSet{Hex("photo.JPG")}));
  EXPECT_EQ(Sizes(dir), (SizeMap{{Hex("photo.JPG"), 512}}));
  EXPECT_TRUE(dir.HasMusic());
  EXPECT_TRUE(dir.HasForeignFile());  // the picture is no music
  for (const NameSet& s : {Photos(dir), Others(dir), Images(dir)}) {
    EXPECT_EQ(s.count("002E"), 0u);
    EXPECT_EQ(s.count("002E002E"), 0u);
  }
}

// Drives carry attributes 8 and 0, neither of them a folder's 16, yet they have to be reported
// among the other entries.
TEST(HandsetDir, TheRootListingsEntriesAreTheDrives) {
  const CHandsetDir root(Listing(Line("C:\\", 0, 8) + Line("E:\\", 0, 0)));
  EXPECT_EQ(Others(root), (NameSet{Hex("C:\\"), Hex("E:\\")}));
  EXPECT_TRUE(Photos(root).empty());
  EXPECT_FALSE(root.HasMusic());
  EXPECT_FALSE(root.HasForeignFile());
}

TEST(HandsetDir, MusicAndForeignFilesWhicheverComesFirst) {
  // The first two rows hold the same files in opposite order, so finding one kind must not end the
  // search for the other. Extensions match by listed spelling, not by ignoring case: mp3, MP3 and
  // Mp3 are music, while mP3 counts as foreign.
  const struct {
    std::string lines;
    bool music;
    bool foreign;
  } cases[] = {
      {Line("a.mp3", 10, 32) + Line("b.txt", 10, 32), true, true},
      {Line("b.txt", 10, 32) + Line("a.mp3", 10, 32), true, true},
      {Line("a.MP3", 10, 32) + Line("b.Mp3", 10, 32), true, false},
      {Line("a.mP3", 10, 32), false, true},            // not an extension of the table
      {Line("a.mp3", 0, 32) + Line("b", 9, 32), false, false},  // empty, and no extension
      {Line("a.mp3", 10, 16), false, false},           // a folder, whatever its name
      {Line("x.y.mp3", 10, 32), true, false},          // the last dot counts
  };
  for (const auto& c : cases) {
    const CHandsetDir dir(Listing(c.lines));
    EXPECT_EQ(dir.HasMusic(), c.music) << c.lines;
    EXPECT_EQ(dir.HasForeignFile(), c.foreign) << c.lines;
  }
}

TEST(HandsetDir, MissingTokensCarryThePreviousLinesValues) {
  // The size and attribute of a line without them are the line's before;
  // a name token without a quote keeps the previous name.
  const std::string text = "+EFSL: \"" + Hex("a.jpg") + "\", 700, 32\r\n" +
                           "+EFSL: \"" + Hex("b.jpg") + "\"\r\n" +          // 700, 32
                           "+EFSL: " + Hex("c.jpg") + ", 900, 32\r\n" +     // still b.jpg
                           "+EFSL: \"" + Hex("d.jpg") + "\", big, 16\r\n";  // a folder of 900
  const CHandsetDir dir(text);
  // b.jpg first inherits 700. The third line has no quoted name, so its 900 is stored under b.jpg
  // again and replaces the 700; c.jpg never appears.
  EXPECT_EQ(Sizes(dir), (SizeMap{{Hex("a.jpg"), 700}, {Hex("b.jpg"), 900}}));
  // "big" is no number, so the size stays 900, but the attribute 16 is read and makes d.jpg a
  // folder instead of a picture.
  EXPECT_EQ(Others(dir), (NameSet{Hex("d.jpg")}));
}

TEST(HandsetDir, OddLinesAreDefinedAndHarmless) {
  std::string many = "+EFSL: \"" + Hex("a.jpg") + "\", 64, 32";
  // If the surplus tokens were read, a trailing 16 would turn a.jpg into a folder and it would
  // drop out of the sizes.
  for (int i = 0; i < 500; ++i) many += " 16";  // only four tokens are read
  const CHandsetDir dir(many + "\r\n" + "+EFSL: \"!!!\", 5, 16\r\n" +  // no name left
                        "+EFSL: \"\", 5, 7\r\n" + std::string(3000, ' ') + "\n" +
                        "+EFSL: \"" + Hex("b.jpg") + "\", 99999999999, 32\n");
  // 99999999999 doesn't fit an int and is clamped to 2147483647. The b.jpg line also shows that a
  // bare LF ends a line.
  EXPECT_EQ(Sizes(dir), (SizeMap{{Hex("a.jpg"), 64}, {Hex("b.jpg"), 2147483647}}));
  EXPECT_TRUE(Others(dir).empty());
  EXPECT_TRUE(Photos(dir).empty());
}

TEST(HandsetDir, UnreadableListingsGiveEmptySets) {
  // The last text starts with a NUL, so its length of 12 is given explicitly; otherwise the string
  // would be built empty.
  for (const std::string& text : {std::string(), std::string("\r\nERROR\r\n"),
                                 std::string("\r\nOK\r\n"), std::string("\0\"41\", 5, 32", 12)}) {
    const CHandsetDir dir(text);
    // The containers start filled to show that a query returning false leaves the caller's data as
    // it was.
    NameSet set = {"kept"};
    SizeMap map = {{"kept", 1}};
    EXPECT_FALSE(dir.GetPhotoFolders(set));
    EXPECT_FALSE(dir.GetImageFiles(set));
    EXPECT_FALSE(dir.GetOtherEntries(set));
    EXPECT_FALSE(dir.GetImageSizes(map));
    EXPECT_EQ(set, NameSet{"kept"});
    EXPECT_EQ(map, (SizeMap{{"kept", 1}}));
    EXPECT_FALSE(dir.HasMusic());
    EXPECT_FALSE(dir.HasForeignFile());
  }
}

// A successful query replaces the contents and doesn't merge: "old" must be gone afterwards.
TEST(HandsetDir, QueriesReplaceTheCallersContainer) {
  const CHandsetDir dir(Listing(Line("Photo", 0, 16) + Line("a.jpeg", 3, 32)));
  NameSet set = {"old"};
  ASSERT_TRUE(dir.GetPhotoFolders(set));
  EXPECT_EQ(set, NameSet{Hex("Photo")});
  SizeMap map = {{"old", 1}};
  ASSERT_TRUE(dir.GetImageSizes(map));
  EXPECT_EQ(map, (SizeMap{{Hex("a.jpeg"), 3}}));
  EXPECT_EQ(dir.ListingText(), Listing(Line("Photo", 0, 16) + Line("a.jpeg", 3, 32)));
}

// A consumer holding the listing's own containers.
class OwnContainers : public CHandsetDir {
 public:
  using CHandsetDir::CHandsetDir;
  // Hands the base class its own member as the destination, so source and target are the same
  // object.
  bool PhotosIntoOwn() { return GetPhotoFolders(photoFolders_); }
  bool SizesIntoOwn() { return GetImageSizes(imageSizes_); }
  bool OthersIntoOwn() { return GetOtherEntries(otherEntries_); }
  const NameSet& photos() const { return photoFolders_; }
  const SizeMap& sizes() const { return imageSizes_; }
};

// A query that cleared its target before copying would wipe the parsed data here. The result still
// has to tell whether there are entries: true for the folder and the picture, false for the empty
// set.
TEST(HandsetDir, AQueryIntoItsOwnContainerCopiesNothing) {
  OwnContainers dir(Listing(Line("IMAGES", 0, 16) + Line("p.Jpg", 8, 32)));
  EXPECT_TRUE(dir.PhotosIntoOwn());
  EXPECT_TRUE(dir.SizesIntoOwn());
  EXPECT_FALSE(dir.OthersIntoOwn());  // none found
  EXPECT_EQ(dir.photos(), NameSet{Hex("IMAGES")});
  EXPECT_EQ(dir.sizes(), (SizeMap{{Hex("p.Jpg"), 8}}));
}

TEST(HandsetDir, AListingCutByItsAreaIsReadUpToItsLastWholeLine) {
  std::string full = Listing(Line("a.mp3", 10, 32) + Line("bb.mp3", 20, 32));
  // Twelve hex digits are three characters, so the text ends after "bb." with no closing quote,
  // size or attribute.
  std::string cut = full.substr(0, full.find(Hex("bb.mp3")) + 12);  // inside the second name
  // Read as it is, the unfinished line is an entry of its own with the sizes carried over.
  EXPECT_TRUE(CHandsetDir(cut).HasForeignFile());
  // Dropping the partial line leaves a.mp3 as the only entry, which is why the foreign flag turns
  // false below.
  ASSERT_TRUE(transport::DropUnfinishedLine(cut));
  const CHandsetDir dir(cut);
  EXPECT_TRUE(dir.HasMusic());
  EXPECT_FALSE(dir.HasForeignFile());
}

TEST(HandsetDir, AnyBytesKeepTheSetsConsistent) {
  // Listing-like noise: the parser's own rules must hold whatever arrives.
  const char alphabet[] = "\"0123456789ABCDEF,:+ \r\n\t!.\x80\xFF";
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 random(4711);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const size_t length = random() % 400;
    // The - 1 leaves out the array's terminating NUL.
    for (size_t i = 0; i < length; ++i) text += alphabet[random() % (sizeof alphabet - 1)];
    const CHandsetDir dir(text);
    const NameSet images = Images(dir);
    const SizeMap sizes = Sizes(dir);
    // Equal counts, together with each sized name being found among the images, prove that both
    // containers hold the same names.
    ASSERT_EQ(images.size(), sizes.size()) << text;
    for (const auto& [name, size] : sizes) {
      ASSERT_EQ(images.count(name), 1u) << text;
      ASSERT_GT(size, 0) << text;
    }
    for (const NameSet& set : {images, Photos(dir), Others(dir)}) {
      ASSERT_EQ(set.count(""), 0u) << text;
      ASSERT_EQ(set.count("002E"), 0u) << text;
      ASSERT_EQ(set.count("002E002E"), 0u) << text;
    }
    ASSERT_EQ(dir.ListingText(), text);
  }
}

}  // namespace
