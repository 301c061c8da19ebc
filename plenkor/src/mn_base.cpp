// The station's base object: the plug-in keeps one for its lifetime, and
// nothing in this library needs state for it.
#include "plenkor.h"

CMNBase::CMNBase() = default;
CMNBase::~CMNBase() = default;
