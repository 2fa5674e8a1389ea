#include "platform/locks/single_instance.h"

#include "platform/locks/runtime_dir.h"

#include <QLockFile>
#include <QString>

namespace platform {

SingleInstance::SingleInstance(std::string name) : name_(std::move(name)) {}

SingleInstance::~SingleInstance() { release(); }

bool SingleInstance::tryAcquire() {
    if (held()) return true;
    std::string dir = runtimeDir();
    if (dir.empty()) return false;
    auto path = QString::fromStdString(dir + "/" + runtimeFileName(name_, ".instance"));
    auto lock = std::make_unique<QLockFile>(path);
    // A holder never goes stale by age; only a dead holder's file is taken over.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) return false;
    lock_ = std::move(lock);
    return true;
}

bool SingleInstance::held() const { return lock_ && lock_->isLocked(); }

void SingleInstance::release() {
    if (lock_) lock_->unlock();
    lock_.reset();
}

}  // namespace platform
