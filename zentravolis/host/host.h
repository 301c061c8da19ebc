// What host offers the layers above: the station's host library as the
// plug-in uses it (item parameters, the uploads, the operator's message
// callback) and the folder of the station's own program.
#pragma once

#include "host/host_directory.h"
#include "host/host_library.h"
