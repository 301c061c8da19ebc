// What transport offers the layers above: CSerialPort over one comm handle,
// the port table of the handles open between the host's calls and the
// ports that lead to the controller and the handset, the command
// transaction with its one reply judge, the handset's file commands, and
// the UCS2 hex names those commands take.
#pragma once

#include "transport/command_transaction.h"
#include "transport/handset_files.h"
#include "transport/port_table.h"
#include "transport/serial_port.h"
#include "transport/ucs2_hex.h"
