// CXMLClass::GetTreeListParam over item parameter blocks.
#include "plenkor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kItem[] = "<Item TestCMD=\"HW@KBD\" IsTest=\"1\" Timeout=\"3000\"/>";
// Filler for buffers before a call. A stray write of this same byte would go unnoticed, so the
// values used to probe the size limit are made of other characters: x, & and bytes from 0x80 up.
constexpr char kUntouched = '\x5A';
constexpr std::size_t kGuard = 16;  // bytes past the value buffer that must stay as they were

// The 128 bytes 0x80 to 0xFF in order. The counter is an int because a char could not step past
// 0xFF to end the loop. The sequence is not valid UTF-8, as it starts with a continuation byte, so
// it comes back unchanged only if bytes pass through unconverted.
std::string allHighBytes() {
  std::string s;
  for (int c = 0x80; c <= 0xFF; ++c) s.push_back(static_cast<char>(c));
  return s;
}

std::string repeat(const std::string& piece, std::size_t times) {
  std::string s;
  for (std::size_t i = 0; i < times; ++i) s += piece;
  return s;
}

// What one call did, judged from the buffer as well as from the return code.
struct Lookup {
  int rc;
  std::string value;        // up to the terminator, when found
  bool bufferUntouched;     // nothing written (checked when missing)
  bool guardUntouched;      // nothing written past PLENKOR_MAX_VALUE bytes
};

// Makes a new buffer and a new CXMLClass for each call, so anything the cache tests see carried
// from one lookup to the next must outlive the object.
Lookup lookup(const char* params, const char* name) {
  std::vector<char> buffer(PLENKOR_MAX_VALUE + kGuard, kUntouched);
  CXMLClass xml;
  Lookup out{};
  out.rc = xml.GetTreeListParam(params, name, buffer.data(), 0);
  out.bufferUntouched = true;
  // Covers the whole buffer, guard included; a single changed byte makes it false for good.
  for (char c : buffer) out.bufferUntouched = out.bufferUntouched && c == kUntouched;
  out.guardUntouched = true;
  for (std::size_t i = PLENKOR_MAX_VALUE; i < buffer.size(); ++i)
    out.guardUntouched = out.guardUntouched && buffer[i] == kUntouched;
  if (out.rc == 0) {
    // The search stops at PLENKOR_MAX_VALUE, so a terminator that landed in the guard does not
    // count and the read stays inside the vector.
    const void* end = std::memchr(buffer.data(), '\0', PLENKOR_MAX_VALUE);
    if (end != nullptr) {
      out.value.assign(buffer.data(), static_cast<std::size_t>(static_cast<const char*>(end) - buffer.data()));
    } else {
      // No case expects this text, so a missing terminator shows up as a failed value comparison.
      out.value = "<no terminator>";
    }
  }
  return out;
}

// The block is handed over through c_str(), so params must hold no NUL byte. When found is false,
// expected is not looked at.
struct Case {
  const char* label;
  std::string params;
  const char* name;
  bool found;
  std::string expected;
};

// GoogleTest prints a failing parameter through this operator, so the report shows the label
// instead of the raw block.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.label; }

class ParamLookup : public ::testing::TestWithParam<Case> {};

// The guard must hold for both outcomes. A missing parameter may return any nonzero code but must
// leave the buffer as it was, so a refused value cannot be partly copied.
TEST_P(ParamLookup, ReturnsValueOrMissing) {
  const Case& c = GetParam();
  const Lookup got = lookup(c.params.c_str(), c.name);
  EXPECT_TRUE(got.guardUntouched);
  if (c.found) {
    EXPECT_EQ(got.rc, 0);
    EXPECT_EQ(got.value, c.expected);
  } else {
    EXPECT_NE(got.rc, 0);
    EXPECT_TRUE(got.bufferUntouched);
  }
}

// 259 characters and the terminator take 260 bytes; one character more must be refused, not cut
// short.
const std::string x259(259, 'x');
const std::string x260(260, 'x');

// Limits apply after decoding: 259 times "&amp;" is 1295 bytes of source but 259 bytes of value,
// so it fits. A repeated child yields its first value, while a repeated attribute makes the block
// malformed. Malformed blocks are refused whole, even where the wanted attribute stands before the
// error, as in the case with text after the root. In the GBK case the trail byte 0x5C equals a
// backslash and must come through as plain data.
INSTANTIATE_TEST_SUITE_P(
    Blocks, ParamLookup,
    ::testing::Values(
        Case{"TestCMD attribute", kItem, "TestCMD", true, "HW@KBD"},
        Case{"IsTest attribute", kItem, "IsTest", true, "1"},
        Case{"Timeout attribute", kItem, "Timeout", true, "3000"},
        Case{"absent name", kItem, "Window", false, ""},
        Case{"names are case-sensitive", kItem, "timeout", false, ""},
        Case{"empty name", kItem, "", false, ""},
        Case{"child element text", "<Item TestCMD=\"HW@LCD\"><LimitFileName>lim\\a.txt</LimitFileName></Item>",
             "LimitFileName", true, "lim\\a.txt"},
        Case{"attribute wins over child", "<Item A=\"attr\"><A>child</A></Item>", "A", true, "attr"},
        Case{"child keeps inner spaces", "<Item><A> x y </A></Item>", "A", true, " x y "},
        Case{"child CDATA", "<Item><A><![CDATA[a<b&c]]></A></Item>", "A", true, "a<b&c"},
        Case{"grandchild is not a parameter", "<Item><G><A>x</A></G></Item>", "A", false, ""},
        Case{"attribute of a child is not a parameter", "<Item><G A=\"x\"/></Item>", "A", false, ""},
        Case{"empty attribute is found", "<Item A=\"\"/>", "A", true, ""},
        Case{"empty child is found", "<Item><A/></Item>", "A", true, ""},
        Case{"first child of a name counts", "<Item><A>1</A><B>b</B><A>2</A></Item>", "A", true, "1"},
        Case{"259 bytes fit", "<Item A=\"" + x259 + "\"/>", "A", true, x259},
        Case{"260 bytes are refused", "<Item A=\"" + x260 + "\"/>", "A", false, ""},
        Case{"260-byte child refused", "<Item><A>" + x260 + "</A></Item>", "A", false, ""},
        Case{"limit counts decoded bytes", "<Item A=\"" + repeat("&amp;", 259) + "\"/>", "A", true,
             std::string(259, '&')},
        Case{"escaped quotes and markup",
             "<Item A=\"say &quot;hi&quot; &amp; &lt;go&gt; &apos;x&apos; &#65;\"/>", "A", true,
             "say \"hi\" & <go> 'x' A"},
        Case{"single-quoted attribute", "<Item A='a\"b'/>", "A", true, "a\"b"},
        Case{"GBK attribute", "<Item Msg=\"\xC5\xE4\xD6\xC3\xCE\xC4\xBC\xFE\"/>", "Msg", true,
             "\xC5\xE4\xD6\xC3\xCE\xC4\xBC\xFE"},
        Case{"GBK trail byte 0x5C", "<Item P=\"\x95\x5C\x81\x40\"/>", "P", true, "\x95\x5C\x81\x40"},
        Case{"every high byte, attribute", "<Item A=\"" + allHighBytes() + "\"/>", "A", true, allHighBytes()},
        Case{"every high byte, child", "<Item><A>" + allHighBytes() + "</A></Item>", "A", true, allHighBytes()},
        Case{"GBK encoding declaration is not acted on",
             "<?xml version=\"1.0\" encoding=\"GBK\"?><Item A=\"\xB2\xE2\"/>", "A", true, "\xB2\xE2"},
        Case{"tab in attribute becomes a space (XML rule)", "<Item A=\"a\tb\"/>", "A", true, "a b"},
        Case{"comments around the root", "<!--x--><Item A=\"1\"/><!--y-->", "A", true, "1"},
        Case{"unclosed tag", "<Item A=\"1\"", "A", false, ""},
        Case{"unclosed element", "<Item A=\"1\">", "A", false, ""},
        Case{"mismatched end tag", "<Item A=\"1\"></Itme>", "A", false, ""},
        Case{"unquoted attribute", "<Item A=1/>", "A", false, ""},
        Case{"duplicate attribute", "<Item A=\"1\" A=\"2\"/>", "A", false, ""},
        Case{"two roots", "<Item A=\"1\"/><Item A=\"2\"/>", "A", false, ""},
        Case{"text after the root", "<Item A=\"1\"/>junk", "A", false, ""},
        Case{"plain text", "Timeout=3000", "Timeout", false, ""},
        Case{"empty block", "", "A", false, ""}));

TEST(ParamLookupNulls, NullArgumentsAreMissing) {
  CXMLClass xml;
  // The text shows that the two calls given this buffer wrote nothing to it.
  char value[PLENKOR_MAX_VALUE] = "keep";
  EXPECT_NE(xml.GetTreeListParam(nullptr, "TestCMD", value, 0), 0);
  EXPECT_NE(xml.GetTreeListParam(kItem, nullptr, value, 0), 0);
  EXPECT_NE(xml.GetTreeListParam(kItem, "TestCMD", nullptr, 0), 0);
  EXPECT_STREQ(value, "keep");
}

// The host may hand every item the same buffer: a changed text must be read
// again even at the same address, and a bad block must not leave the last
// good one answering.
TEST(ParamLookupCache, FollowsTheTextNotThePointer) {
  // One address for all steps. strcpy checks no bounds, so each step's text must fit here with its
  // terminator.
  char block[128];
  const struct {
    const char* text;
    // Only zero or nonzero is compared, and value is ignored when this is nonzero.
    int rc;
    const char* value;
  } steps[] = {
      {"<Item TestCMD=\"HW@KBD\"/>", 0, "HW@KBD"},
      {"<Item TestCMD=\"HW@SPK\"/>", 0, "HW@SPK"},
      {"<Item TestCMD=\"HW@SPK\"", -1, ""},
      {"<Item TestCMD=\"HW@SPK\"/>", 0, "HW@SPK"},
      {"<Item Other=\"1\"/>", -1, ""},
      {"<Item TestCMD=\"HW@KBD\"/>", 0, "HW@KBD"},
  };
  // The second text differs from the first in three letters and has the same length and address,
  // so only a comparison of the content tells them apart. The third, unclosed, must not be
  // answered with the second's HW@SPK.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.text);
    std::strcpy(block, step.text);
    const Lookup got = lookup(block, "TestCMD");
    EXPECT_EQ(got.rc == 0, step.rc == 0);
    if (step.rc == 0) {
      EXPECT_EQ(got.value, step.value);
    }
  }
}

// Blocks are read once and kept; a host that hands over ever new texts
// makes the store start over, and every text still answers for itself.
TEST(ParamLookupCache, EveryBlockAnswersForItselfPastTheStoresBound) {
  // The second round hands over the same 600 texts again, whether or not they are still kept.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 600; ++i) {
      // Both values derive from i, so an answer from another block shows: 599 gives HW@599 and
      // 4193.
      const std::string block =
          "<Item TestCMD=\"HW@" + std::to_string(i) + "\"><N>" + std::to_string(i * 7) + "</N></Item>";
      const Lookup command = lookup(block.c_str(), "TestCMD");
      const Lookup child = lookup(block.c_str(), "N");
      ASSERT_EQ(command.rc, 0) << block;
      EXPECT_EQ(command.value, "HW@" + std::to_string(i));
      // The child's return code needs no check of its own: a failed lookup leaves value empty,
      // which never equals a number.
      EXPECT_EQ(child.value, std::to_string(i * 7));
    }
  }
}

// Asserts nothing; it passes when CMNBase can be built and destroyed on the heap and on the stack
// without a crash.
TEST(MNBase, ConstructsAndDestroys) {
  CMNBase* base = new CMNBase();
  delete base;
  CMNBase onStack;
  (void)onStack;
}

}  // namespace
