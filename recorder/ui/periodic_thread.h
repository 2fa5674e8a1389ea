#pragma once
// The recorder's periodic threads: the platform's worker reporting a late
// stop and a failed step to the recorder's history log.

#include "platform/threads/periodic_thread.h"

class PeriodicThread : public platform::PeriodicThread {
public:
    PeriodicThread();
};
