// What a test station calls: the C exports (zv_exports.h, from the list in
// export_list.h) and the serial-port class, which follows the compiler's
// C++ ABI.
#pragma once

#include "exports/zv_exports.h"
#include "host/host.h"
#include "transport/transport.h"
