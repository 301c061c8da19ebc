// Item parameters: the host hands the plug-in the item's XML element text and
// the plug-in asks for one parameter at a time, several times per item.
#include "plenkor.h"

#include "lock.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// What a block holds, read once: the root's attributes and the text of the
// first child element of each name, in document order. The same items come
// back every handset, so each block text is parsed once and kept, keyed on
// the text, not the pointer (the host may reuse one buffer for every item).
struct Block {
  bool wellFormed = false;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<std::pair<std::string, std::string>> children;
};

// A plan's items with room to spare; a host that builds a new text for each
// call only makes the cache start over.
constexpr std::size_t kMaxBlocks = 256;
constexpr std::size_t kMaxCachedBytes = 1 << 20;

struct BlockCache {
  plenkor::Lock lock;
  std::unordered_map<std::string, Block> blocks;
  std::size_t bytes = 0;
  // An item asks for its parameters one after another: the block it asked
  // for last is compared first, without copying or hashing the text.
  const std::pair<const std::string, Block>* last = nullptr;
};

BlockCache g_cache;

// pugixml accepts more than well-formed XML. Refuse what would make a value
// ambiguous: several root elements, text beside the root, and duplicate
// attributes on the root (pugixml would silently pick the first).
pugi::xml_node singleRoot(const pugi::xml_document& doc) {
  pugi::xml_node root;
  for (pugi::xml_node n : doc.children()) {
    switch (n.type()) {
    case pugi::node_element:
      if (root) return pugi::xml_node();
      root = n;
      break;
    case pugi::node_pcdata:
    case pugi::node_cdata:
      return pugi::xml_node();
    default:
      break;
    }
  }
  for (pugi::xml_attribute a : root.attributes()) {
    for (pugi::xml_attribute b = a.next_attribute(); b; b = b.next_attribute()) {
      if (std::strcmp(a.name(), b.name()) == 0) return pugi::xml_node();
    }
  }
  return root;
}

Block read(const std::string& text) {
  Block block;
  // encoding_utf8 with narrow pugixml copies the bytes without converting or
  // validating them, so GBK texts reach the caller unchanged (GBK trail bytes
  // are >= 0x40 and never look like markup). parse_fragment keeps top-level
  // text so that singleRoot can see it.
  pugi::xml_document doc;
  const unsigned int options = pugi::parse_default | pugi::parse_fragment;
  if (!doc.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8)) return block;
  const pugi::xml_node root = singleRoot(doc);
  if (!root) return block;
  block.wellFormed = true;
  for (pugi::xml_attribute a : root.attributes())
    block.attributes.emplace_back(a.name(), a.value());
  for (pugi::xml_node child : root.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string name = child.name();
    const bool seen = std::any_of(block.children.begin(), block.children.end(),
                                  [&](const auto& c) { return c.first == name; });
    if (!seen) block.children.emplace_back(name, child.text().get());
  }
  return block;
}

// Caller holds the cache's lock.
const Block& blockFor(const char* params) {
  if (g_cache.last != nullptr && std::strcmp(g_cache.last->first.c_str(), params) == 0) return g_cache.last->second;
  std::string text(params);
  auto it = g_cache.blocks.find(text);
  if (it == g_cache.blocks.end()) {
    if (g_cache.blocks.size() >= kMaxBlocks || g_cache.bytes + text.size() > kMaxCachedBytes) {
      g_cache.last = nullptr;
      g_cache.blocks.clear();
      g_cache.bytes = 0;
    }
    Block block = read(text);
    g_cache.bytes += text.size();
    it = g_cache.blocks.emplace(std::move(text), std::move(block)).first;
  }
  g_cache.last = &*it;
  return it->second;
}

const std::string* find(const std::vector<std::pair<std::string, std::string>>& entries,
                        const char* name) {
  for (const auto& entry : entries) {
    if (entry.first == name) return &entry.second;
  }
  return nullptr;
}

}  // namespace

int CXMLClass::GetTreeListParam(const char* params, const char* name, char* value, int /*flags*/) {
  if (params == nullptr || name == nullptr || value == nullptr) return -1;

  plenkor::LockGuard guard(g_cache.lock);
  const std::string* found = nullptr;
  // Nothing may escape into the plug-in; out of memory reads as missing.
  try {
    const Block& block = blockFor(params);
    if (!block.wellFormed) return -1;
    found = find(block.attributes, name);
    if (found == nullptr) found = find(block.children, name);
  } catch (...) {
    return -1;
  }
  if (found == nullptr) return -1;

  // Callers pass no size; the contract is a PLENKOR_MAX_VALUE buffer. A value
  // that does not fit is refused rather than cut, so no caller acts on half.
  const std::size_t length = std::strlen(found->c_str());
  if (length >= PLENKOR_MAX_VALUE) return -1;
  std::memcpy(value, found->c_str(), length + 1);
  return 0;
}
