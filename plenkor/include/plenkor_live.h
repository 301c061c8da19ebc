// What a station is doing right now, for the line's live page: the station
// says when an item starts and how it ended; the host library keeps one row
// of it and the forwarder sends that row to the line database beside the
// results (table station_live), never on the caller's thread.
#ifndef PLENKOR_LIVE_H
#define PLENKOR_LIVE_H

#include "plenkor.h"

#define PLENKOR_LIVE_UNDER_WAY 0  // the item has started
#define PLENKOR_LIVE_PASSED 1     // the item ended and passed
#define PLENKOR_LIVE_FAILED 2     // the item ended and failed
#define PLENKOR_LIVE_NOT_TESTED 3 // the item ended without a verdict (not tested)

// `window`: the test station window; `run`: the station's number for the
// handset run (a new number starts a new handset); `serial`: the handset's
// serial number once known, else "" or NULL; `command`: the item's command
// (HW@KBD); `verdict`: one of the above; `version`: the plug-in's version.
// Texts are GBK, as the plug-in's. Only memory is touched: it never waits
// for a disk or the network. 0 taken; -1 for a null command or a verdict
// out of range.
extern "C" PLENKOR_API int PlenkorLiveItem(int window, long long run, const char* serial,
                                           const char* command, int verdict, const char* version);

#endif
