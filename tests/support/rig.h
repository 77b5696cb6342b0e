#pragma once

// All of the rig that a test usually needs.

#include "busspy.h"
#include "host.h"
#include "sandbox.h"
#include "scriptedpeer.h"
#include "testing.h"
