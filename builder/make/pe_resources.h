// The stub's resource section as the builder rewrites it for branding: the
// resource tree read into a flat list and written back, an icon file (.ico)
// checked and turned into icon and icon-group resources, and version
// information built from the texts of the build command.
#ifndef QSFX_BUILDER_PE_RESOURCES_H
#define QSFX_BUILDER_PE_RESOURCES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "builder/zip/pe_image.h"

enum ResourceType : uint16_t {
  kResourceIcon = 3,
  kResourceGroupIcon = 14,
  kResourceVersion = 16,
};

// A type or name of the resource tree: a number, or a string (UTF-16).
struct ResourceKey {
  bool Named = false;
  uint16_t Id = 0;
  std::u16string Name;

  static ResourceKey Number(uint16_t id) {
    ResourceKey k;
    k.Id = id;
    return k;
  }
  bool Is(uint16_t id) const { return !Named && Id == id; }
};

struct ResourceItem {
  ResourceKey Type, Name;
  uint16_t Language = 0;
  uint32_t CodePage = 0;
  std::vector<uint8_t> Data;
};

// Reads the tree of a resource section whose bytes are `section` and whose
// first byte lies at `sectionRva`. False with a reason when the tree is not
// three levels deep (type, name, language) or points outside the section.
bool ReadResources(const std::vector<uint8_t>& section, uint32_t sectionRva,
                   std::vector<ResourceItem>* items, std::string* why);

// Writes `items` as a resource section placed at `sectionRva`: directories in
// the order Windows searches them (names first, by name; then numbers).
std::vector<uint8_t> WriteResources(const std::vector<ResourceItem>& items, uint32_t sectionRva);

// One image of an icon file, as its icon-group entry describes it.
struct IconImage {
  uint8_t Width = 0, Height = 0, ColorCount = 0;  // 0 width/height means 256
  uint16_t Planes = 0, BitCount = 0;
  std::vector<uint8_t> Data;  // a BITMAPINFOHEADER bitmap with its masks, or a PNG
};

// Checks an icon file's bytes strictly (header, count, every directory
// entry's size and offset, images that do not overlap, each image's own
// header agreeing with its entry and holding all its bytes). False with a
// reason naming what is wrong.
bool ParseIconFile(const std::vector<uint8_t>& file, std::vector<IconImage>* images,
                   std::string* why);

// The version-information texts the build command can give.
enum VersionTextIndex {
  kVersionProductName = 0,
  kVersionProductVersion,
  kVersionCompany,
  kVersionDescription,
  kVersionTextCount
};
static const uint32_t kVersionTextLimit = 256;  // bytes of UTF-8 each

// A VS_VERSIONINFO resource holding the texts given (empty ones left out):
// ProductName, ProductVersion and FileVersion, CompanyName, FileDescription;
// its fixed part carries the product version's leading numbers. False with
// a reason when a text is over its limit or no valid UTF-8.
bool MakeVersionResource(const std::string (&texts)[kVersionTextCount], std::vector<uint8_t>* out,
                         std::string* why);

// What the build asks to change in the stub's resources.
struct Branding {
  bool HasIcon = false;
  std::vector<IconImage> Icon;
  bool HasVersion = false;
  std::vector<uint8_t> Version;  // a VS_VERSIONINFO
};

// Rewrites the resource section of the stub image in `bytes` (headers parsed
// into `image`): the icon replaces every icon and icon group (the group keeps
// the first group's name and language), the version information replaces
// every VERSIONINFO. The resource section must be the image's last section
// and end the file; it may grow or shrink, and the headers (section sizes,
// resource directory, SizeOfImage, SizeOfInitializedData) follow it. False
// with a reason when the stub does not allow it.
bool RebrandImage(std::vector<uint8_t>* bytes, const PeImage& image, const Branding& branding,
                  std::string* why);

#endif
