// Registers a plug-in's classes in an installation's settings store.
//   kx-regsvr [-u] [--store FILE] MODULE.so
// Without --store the installation's own store is used ($KX_REGISTRY_FILE,
// else registry.dat above the program folder).

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/com/runtime.h"
#include "platform/registry/registry.h"

int main(int argc, char** argv) {
    bool unregister = false;
    std::string store, module;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-u")) unregister = true;
        else if (!std::strcmp(argv[i], "--store") && i + 1 < argc) store = argv[++i];
        else if (argv[i][0] == '-' || !module.empty()) module.clear(), i = argc;
        else module = argv[i];
    }
    if (module.empty()) {
        std::fprintf(stderr, "usage: kx-regsvr [-u] [--store FILE] MODULE.so\n");
        return 2;
    }
    std::unique_ptr<platform::Registry> own;
    if (!store.empty()) {
        own = std::make_unique<platform::Registry>(store);
        com::SetClassStore(own.get());
    }
    std::string message;
    const com::HRESULT hr = com::RegisterServerModule(module, unregister, &message);
    com::SetClassStore(nullptr);
    if (com::FAILED(hr)) {
        std::fprintf(stderr, "kx-regsvr: %s (0x%08X)\n", message.c_str(), unsigned(hr));
        return 1;
    }
    return 0;
}
