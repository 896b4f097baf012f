#include "system/system.h"

// The platform's own services until a test puts others in their place.
const SystemLayer* System = &kPlatformSystem;
