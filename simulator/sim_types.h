// What the simulated devices share: the two ends of the fixture's serial
// path, how a device may answer one request (its verdict), and the answer
// itself as bytes on the line.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zvsim {

// Where the fixture's switch leads the station's line: RTS held on reaches
// the fixture controller, RTS held off the handset.
enum class Path { Controller, Handset };

const char* PathName(Path path);  // "controller", "handset"

// A piece of a reply that leaves the device `atMs` after the reply's own
// delay (a controller that sends its status block in bursts).
struct Piece {
  std::string bytes;
  uint32_t atMs;
};

// How a device answers a request. Without a configured verdict each device
// gives its own answer (see fixture_model.h, handset_model.h).
struct Verdict {
  enum class Kind {
    Pass,    // the request's own answer: "OK", with the request's data where it has any
    Fail,    // the failure reply
    Silent,  // no answer at all
    Raw,     // exactly the bytes in `raw`, whatever they are
  };
  Kind kind = Kind::Pass;
  int code = 0;         // Fail at the controller: status code, 0 to 99
  std::string value;    // Fail at the controller: the value field, hexadecimal digits as sent
  std::string text;     // Pass/Fail: the controller's quoted text (without its quotes),
                        // the handset's information line; empty: none
  std::string raw;      // Raw: the reply bytes
  std::vector<Piece> pieces;  // Raw: not empty, the reply in these pieces instead
  uint32_t delayMs = 0; // the answer leaves the device this long after the request
  uint32_t dripMs = 0;  // Raw: its bytes leave one at a time, this far apart (0: at once)
  int times = 0;        // answers this many requests, then the next verdict applies; 0: all

  static Verdict Pass(std::string text = "");
  // The failed signals as a mask: bit i is signal i of the item's name table,
  // sent as 8 hexadecimal digits; a mask of 0 sends an empty value field.
  static Verdict Fail(int code, uint32_t mask = 0, std::string text = "");
  // The value field exactly as given (its length becomes the length field).
  static Verdict FailValue(int code, std::string hexValue, std::string text = "");
  static Verdict Silent();
  static Verdict Raw(std::string bytes);
  static Verdict Pieces(std::vector<Piece> pieces);

  Verdict& Delay(uint32_t ms) {
    delayMs = ms;
    return *this;
  }
  Verdict& Times(int n) {
    times = n;
    return *this;
  }
};

// One answer on the line: `bytes` reach the station `delayMs` after the
// request; nothing at all when `silent`.
struct Reply {
  bool silent = true;
  std::string bytes;
  uint32_t delayMs = 0;
  uint32_t dripMs = 0;  // the bytes one at a time, this far apart, from `delayMs` on
  std::vector<Piece> pieces;  // not empty: the reply in these pieces, from `delayMs` on

  static Reply Bytes(std::string bytes, uint32_t delayMs = 0) {
    Reply r;
    r.silent = false;
    r.bytes = std::move(bytes);
    r.delayMs = delayMs;
    return r;
  }
  static Reply None() { return {}; }
};

}  // namespace zvsim
