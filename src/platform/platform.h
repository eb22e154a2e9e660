#pragma once
// The platform routines the engine uses; one body per platform (Linux through Qt here).
#include "platform/datetime.h"
#include "platform/desktop.h"
#include "platform/file_info.h"
#include "platform/graphics_probe.h"
#include "platform/message_box.h"
#include "platform/single_instance.h"
