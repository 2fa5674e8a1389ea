/*
 * Finds, loads and registers COM classes inside the process. A thread first calls CoInitializeEx;
 * CoCreateInstance then asks CoGetClassObject for a factory, which comes from the built-in table
 * or, failing that, from the module whose path the class store holds under the class key. Loaded
 * modules stay in one locked table until CoFreeUnusedLibraries finds them idle. The registration
 * functions write and delete the store entries that the lookup reads.
 */
#include "platform/com/runtime.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/registry/registry.h"

namespace com {

namespace {

thread_local int tInitCount = 0;
// Meaningful only while tInitCount is above zero; the next first call overwrites it.
thread_local uint32_t tInitMode = 0;

std::atomic<int> gFailTaskAlloc{0};
std::atomic<platform::Registry*> gStore{nullptr};

using GetClassObjectFn = HRESULT (*)(const GUID&, const GUID&, void**);
using CanUnloadFn = HRESULT (*)();
using RegisterFn = HRESULT (*)();

struct Module {
    void* handle = nullptr;
    GetClassObjectFn getClassObject = nullptr;
    CanUnloadFn canUnload = nullptr;
};

struct Table {
    std::mutex lock;
    std::unordered_map<GUID, IClassFactory*, GuidHash> builtIn;
    std::map<std::string, Module> modules;  // by path
};
Table& T() {
    static Table* t = new Table;  // lives to the end: plug-in objects may outlive static destruction order
    return *t;
}

}  // namespace

HRESULT CoInitializeEx(void*, uint32_t mode) {
    if (tInitCount > 0) {
        // A refused call leaves the count alone, so it must not be paired with CoUninitialize. Two
        // calls with mode 0 give S_OK and S_FALSE and need two CoUninitialize calls; one with mode
        // 2 in between gives RPC_E_CHANGED_MODE and needs none.
        if (tInitMode != mode) return RPC_E_CHANGED_MODE;
        ++tInitCount;
        return S_FALSE;
    }
    tInitMode = mode;
    tInitCount = 1;
    return S_OK;
}

void CoUninitialize() {
    if (tInitCount > 0) --tInitCount;
}

bool CoIsInitialized() { return tInitCount > 0; }

void* CoTaskMemAlloc(size_t bytes) {
    int n = gFailTaskAlloc.load();
    // Each forced failure uses up one count. A lost race reloads n, so the loop ends either by
    // taking a count or by seeing none left.
    while (n > 0)
        if (gFailTaskAlloc.compare_exchange_weak(n, n - 1)) return nullptr;
    // One byte for a size of zero, so that null means failure and nothing else.
    return std::malloc(bytes ? bytes : 1);
}

void CoTaskMemFree(void* p) { std::free(p); }

void CoTaskMemFailNext(int count) { gFailTaskAlloc.store(count); }

void SetClassStore(platform::Registry* store) { gStore.store(store); }

platform::Registry& ClassStore() {
    platform::Registry* r = gStore.load();
    return r ? *r : platform::Registry::instance();
}

HRESULT RegisterClassObject(REFCLSID clsid, IClassFactory* factory) {
    if (!factory) return E_POINTER;
    std::lock_guard g(T().lock);
    auto [it, added] = T().builtIn.emplace(clsid, factory);
    if (!added) return E_FAIL;
    // The table's own reference, given back by RevokeClassObject.
    factory->AddRef();
    return S_OK;
}

HRESULT RevokeClassObject(REFCLSID clsid) {
    IClassFactory* f = nullptr;
    {
        std::lock_guard g(T().lock);
        auto it = T().builtIn.find(clsid);
        if (it == T().builtIn.end()) return E_FAIL;
        f = it->second;
        T().builtIn.erase(it);
    }
    // Released after the lock is dropped: the last Release may run code that comes back to this
    // table, and the mutex is not recursive.
    f->Release();
    return S_OK;
}

std::string ClassKey(REFCLSID clsid) { return "SOFTWARE\\Classes\\CLSID\\" + FormatGuid(clsid); }

HRESULT CoGetClassObject(REFCLSID clsid, uint32_t context, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!(context & CLSCTX_INPROC)) return REGDB_E_CLASSNOTREG;
    if (!CoIsInitialized()) return CO_E_NOTINITIALIZED;
    {
        std::lock_guard g(T().lock);
        auto it = T().builtIn.find(clsid);
        // Built-in classes win over a stored path for the same class.
        if (it != T().builtIn.end()) return it->second->QueryInterface(iid, out);
    }
    const std::optional<std::string> path = ClassStore().getString(ClassKey(clsid) + "\\InprocServer32", "");
    if (!path || path->empty()) return REGDB_E_CLASSNOTREG;
    GetClassObjectFn get = nullptr;
    {
        std::lock_guard g(T().lock);
        // The lookup adds an empty entry for a new path; both failure branches erase it, so only
        // loaded modules stay.
        Module& m = T().modules[*path];
        if (!m.handle) {
            // RTLD_NOW makes unresolved symbols fail here and not at a first call; RTLD_LOCAL
            // keeps the entry point names, which plug-ins share, out of the global scope.
            void* h = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!h) {
                T().modules.erase(*path);
                return CO_E_DLLNOTFOUND;
            }
            m.handle = h;
            m.getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(h, "DllGetClassObject"));
            m.canUnload = reinterpret_cast<CanUnloadFn>(dlsym(h, "DllCanUnloadNow"));
            if (!m.getClassObject) {
                dlclose(h);
                T().modules.erase(*path);
                return CO_E_ERRORINDLL;
            }
        }
        get = m.getClassObject;
    }
    // Called without the lock, since a plug-in may ask for further classes while it answers.
    return get(clsid, iid, out);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, uint32_t context, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // An aggregated object hands its own unknown to the outer one only.
    if (outer && !(iid == IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    IClassFactory* f = nullptr;
    HRESULT hr = CoGetClassObject(clsid, context, IID_IClassFactory, reinterpret_cast<void**>(&f));
    if (FAILED(hr)) return hr;
    hr = f->CreateInstance(outer, iid, out);
    // Given back on success and failure alike; a created object has its own reference.
    f->Release();
    return hr;
}

void CoFreeUnusedLibraries() {
    std::lock_guard g(T().lock);
    for (auto it = T().modules.begin(); it != T().modules.end();) {
        Module& m = it->second;
        // A module without DllCanUnloadNow is never unloaded here.
        if (m.canUnload && m.canUnload() == S_OK) {
            dlclose(m.handle);
            it = T().modules.erase(it);
        } else {
            ++it;
        }
    }
}

HRESULT RegisterInprocServer(REFCLSID clsid, const std::string& name, const std::filesystem::path& module,
                             const std::string& threadingModel) {
    platform::Registry& r = ClassStore();
    const std::string key = ClassKey(clsid);
    // Stored absolute, because a later lookup passes the text to dlopen and may run in another
    // working directory.
    const std::string path = std::filesystem::absolute(module).lexically_normal().string();
    if (!r.setString(key, "", name) || !r.setString(key + "\\InprocServer32", "", path) ||
        !r.setString(key + "\\InprocServer32", "ThreadingModel", threadingModel))
        return SELFREG_E_CLASS;
    return S_OK;
}

HRESULT UnregisterInprocServer(REFCLSID clsid) {
    platform::Registry& r = ClassStore();
    const std::string key = ClassKey(clsid);
    if (!r.keyExists(key)) return S_FALSE;
    return r.deleteKey(key) ? S_OK : SELFREG_E_CLASS;
}

std::filesystem::path ModulePathOf(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname) return {};
    return std::filesystem::absolute(info.dli_fname);
}

HRESULT RegisterServerModule(const std::filesystem::path& module, bool unregister, std::string* message) {
    void* h = dlopen(std::filesystem::absolute(module).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        if (message) *message = std::string("cannot load: ") + dlerror();
        return CO_E_DLLNOTFOUND;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto fn = reinterpret_cast<RegisterFn>(dlsym(h, entry));
    HRESULT hr = E_FAIL;
    if (!fn) {
        if (message) *message = std::string("no ") + entry + " in " + module.string();
        hr = CO_E_ERRORINDLL;
    } else {
        hr = fn();
        if (FAILED(hr) && message) *message = std::string(entry) + " failed";
    }
    // dlopen counts its callers, so a module that CoGetClassObject also holds stays loaded.
    dlclose(h);
    return hr;
}

}  // namespace com
