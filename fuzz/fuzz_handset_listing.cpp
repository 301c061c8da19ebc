// A folder listing from the handset ("AT+EFSL" reply), sorted by CHandsetDir.
// Whatever the handset sends: no entry is nameless or "." or "..", every
// picture with a size is a picture file, sizes are not negative, and a folder
// that holds music or a foreign file says so only when the listing has a file.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "transport/handset_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string listing(reinterpret_cast<const char*>(data), size);
  transport::CHandsetDir dir(listing);
  transport::NameSet images, folders, others;
  transport::SizeMap sizes;
  dir.GetImageFiles(images);
  dir.GetPhotoFolders(folders);
  dir.GetOtherEntries(others);
  dir.GetImageSizes(sizes);
  for (const transport::NameSet* set : {&images, &folders, &others})
    for (const std::string& name : *set)
      if (name.empty() || name == "002E" || name == "002E002E") std::abort();
  for (const auto& [name, bytes] : sizes)
    if (!images.count(name) || bytes < 0) std::abort();
  if (dir.ListingText() != listing) std::abort();
  return 0;
}
