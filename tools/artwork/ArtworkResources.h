// The launcher's PNG artwork (resources 200 to 218), drawn at build time and embedded in the program.
#pragma once

#include "platform/Resources.h"

namespace artwork {

const platform::ResourceModule& ArtworkResources();

}  // namespace artwork
