// Item parameters: the host hands the plug-in the item's XML element text and
// the plug-in asks for one parameter at a time, several times per item.
#include "plenkor.h"

#include "lock.h"

#include <pugixml.hpp>

#include <cstring>
#include <string>

namespace {

// The last block parsed. A dispatched item asks for several parameters of the
// same block in a row, so parsing it once per item is enough. Keyed on the
// text, not the pointer: the host may reuse one buffer for every item.
struct ParsedBlock {
  plenkor::Lock lock;
  bool valid = false;  // text below has been parsed
  std::string text;
  pugi::xml_document doc;
  pugi::xml_node root;  // null when the block is malformed
};

ParsedBlock g_block;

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

void parse(ParsedBlock& block, const char* params) {
  block.valid = false;
  block.root = pugi::xml_node();
  block.text.assign(params);
  // encoding_utf8 with narrow pugixml copies the bytes without converting or
  // validating them, so GBK texts reach the caller unchanged (GBK trail bytes
  // are >= 0x40 and never look like markup). parse_fragment keeps top-level
  // text so that singleRoot can see it.
  const unsigned int options = pugi::parse_default | pugi::parse_fragment;
  pugi::xml_parse_result result =
      block.doc.load_buffer(block.text.data(), block.text.size(), options, pugi::encoding_utf8);
  if (result) block.root = singleRoot(block.doc);
  block.valid = true;
}

}  // namespace

int CXMLClass::GetTreeListParam(const char* params, const char* name, char* value, int /*flags*/) {
  if (params == nullptr || name == nullptr || value == nullptr) return -1;

  plenkor::LockGuard guard(g_block.lock);
  if (!g_block.valid || g_block.text != params) {
    // Nothing may escape into the plug-in; out of memory reads as missing.
    try {
      parse(g_block, params);
    } catch (...) {
      g_block.valid = false;
      return -1;
    }
  }
  if (!g_block.root) return -1;

  const char* found = nullptr;
  if (pugi::xml_attribute attr = g_block.root.attribute(name)) {
    found = attr.value();
  } else if (pugi::xml_node child = g_block.root.child(name)) {
    found = child.text().get();
  }
  if (found == nullptr) return -1;

  // Callers pass no size; the contract is a PLENKOR_MAX_VALUE buffer. A value
  // that does not fit is refused rather than cut, so no caller acts on half.
  const std::size_t length = std::strlen(found);
  if (length >= PLENKOR_MAX_VALUE) return -1;
  std::memcpy(value, found, length + 1);
  return 0;
}
