#pragma once
// Keeps a program to one running instance per user: a lock file named after
// the program in the private runtime folder. A lock left by a process that
// died is taken over.

#include <memory>
#include <string>

class QLockFile;

namespace platform {

class SingleInstance {
public:
    explicit SingleInstance(std::string name);
    ~SingleInstance();  // releases the lock when held
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when this object holds the lock afterwards; false while another
    // live process holds it, or when the runtime folder is not safe.
    bool tryAcquire();
    bool held() const;
    void release();

private:
    std::string name_;
    std::unique_ptr<QLockFile> lock_;
};

}  // namespace platform
