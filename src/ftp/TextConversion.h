// The FTP client's wide names and replies convert to and from 8-bit text as UTF-8, like the rest of the launcher.
#pragma once

#include "base/TextConversion.h"

namespace nsFTP {

using launcher::Narrow;
using launcher::Widen;

}  // namespace nsFTP
