#include "capture/grabkit.h"
#include "capture/grabkit_internal.h"
