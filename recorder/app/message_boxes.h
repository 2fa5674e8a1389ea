#pragma once
// The recorder's message boxes are shown by the shared Qt presenter.
#include "shared/msgbox/qt_message_boxes.h"
