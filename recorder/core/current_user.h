#pragma once
// The logged-in operator of the recorder. It holds no password: the log-in
// check needs the password only while it runs.

#include <cstdint>
#include <cstring>
#include <string>

struct UserRecord {
    int32_t level = 0;  // 0 System Manager .. 3 User; -1 not logged in
    char name[32] = {};

    void SetName(const std::string& n) {
        std::memset(name, 0, sizeof name);
        std::strncpy(name, n.c_str(), sizeof name - 1);
    }
};

// Before the log-in step: level 0 and the name "test". GUI thread only.
extern UserRecord g_currentUser;
