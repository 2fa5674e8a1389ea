#pragma once
// The COM runtime of a process: per-thread initialisation, the task
// allocator, and object creation by class id.
//
// Classes come from two places. Classes built into the process (the capture
// graph's own objects) register a factory with RegisterClassObject. Plug-in
// classes are registered in the installation's settings store by the tool
// kx-regsvr (or by staging):
//
//   CLSID\{class id}                    (default) = the class's name
//   CLSID\{class id}\InprocServer32     (default) = absolute path of the shared object
//                                       ThreadingModel = "Both" | "Apartment" | "Free"
//
// Creation by class id loads the shared object with dlopen (once per
// process) and asks its DllGetClassObject. Plug-ins export, with C linkage:
//   HRESULT DllGetClassObject(const GUID& clsid, const GUID& iid, void** out);
//   HRESULT DllCanUnloadNow();
//   HRESULT DllRegisterServer();   HRESULT DllUnregisterServer();

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/com/unknown.h"

namespace platform {
class Registry;
}

namespace com {

inline constexpr uint32_t COINIT_MULTITHREADED = 0x0, COINIT_APARTMENTTHREADED = 0x2;
inline constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1, CLSCTX_INPROC_HANDLER = 0x2, CLSCTX_INPROC = 0x3;

// S_OK the first time on a thread, S_FALSE when already initialised in the
// same mode, RPC_E_CHANGED_MODE in the other mode. Each success needs an
// CoUninitialize on the same thread.
HRESULT CoInitializeEx(void* reserved, uint32_t mode);
void CoUninitialize();
// Whether the calling thread is initialised (tests).
bool CoIsInitialized();

// The task allocator: memory a callee allocates and a caller frees.
void* CoTaskMemAlloc(size_t bytes);
void CoTaskMemFree(void* p);
// The next `count` task allocations fail (tests of the refusal paths).
void CoTaskMemFailNext(int count);

// The store class registrations are read from and written to. Null: the
// installation's store. Tests point it at a temporary one.
void SetClassStore(platform::Registry* store);
platform::Registry& ClassStore();

// Built-in classes of the process.
HRESULT RegisterClassObject(REFCLSID clsid, IClassFactory* factory);
HRESULT RevokeClassObject(REFCLSID clsid);

HRESULT CoGetClassObject(REFCLSID clsid, uint32_t context, REFIID iid, void** out);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, uint32_t context, REFIID iid, void** out);
// Unloads loaded plug-ins whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

// Registration entries (used by plug-ins' DllRegisterServer).
HRESULT RegisterInprocServer(REFCLSID clsid, const std::string& name, const std::filesystem::path& module,
                             const std::string& threadingModel);
HRESULT UnregisterInprocServer(REFCLSID clsid);
std::string ClassKey(REFCLSID clsid);

// The path of the shared object holding `address` (a plug-in finds its own file).
std::filesystem::path ModulePathOf(const void* address);

// Registers (or unregisters) a plug-in: loads it and calls its
// DllRegisterServer (DllUnregisterServer). The message says what failed.
HRESULT RegisterServerModule(const std::filesystem::path& module, bool unregister, std::string* message);

}  // namespace com
