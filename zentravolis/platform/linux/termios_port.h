#pragma once

#include <string>

#include "../comm_port.h"

namespace plat {
namespace detail {

// Opens a tty device exclusively in raw mode; null and *error on failure.
CommPort* OpenTermios(const std::string& path, DWORD* error);

}  // namespace detail
}  // namespace plat
