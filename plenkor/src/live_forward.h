// The forwarder's sending of the station's live row (live_state.h).
#ifndef PLENKOR_LIVE_FORWARD_H
#define PLENKOR_LIVE_FORWARD_H

#include <string>

namespace plenkor {

class LineLink;

// Called by the forwarder's thread at every round while its link is up:
// sends the live row when it changed, and at least once a second as the
// station's sign of life. A server that will not take the row (no table
// and no right to make it) costs a retry every few seconds and never holds
// up the results.
void LiveStateForward(LineLink& link, const std::string& uid);

}  // namespace plenkor

#endif
