#pragma once
// What a plug-in module of filters and property pages declares: a table of
// factory templates, from which the module's class objects, its
// registration and its unload answer are made.

#include <filesystem>

#include "platform/com/class_factory.h"
#include "platform/dshow/interfaces.h"

namespace dshow {

struct CFactoryTemplate {
    const char16_t* m_Name = nullptr;
    const CLSID* m_ClsID = nullptr;
    com::CreateFn m_lpfnNew = nullptr;
    void (*m_lpfnInit)(bool loading, const CLSID* clsid) = nullptr;
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter = nullptr;  // filters only
};

// DllGetClassObject over the table.
HRESULT FactoryGetClassObject(const CFactoryTemplate* templates, int count, REFCLSID clsid, REFIID iid, void** out);
// DllCanUnloadNow: no object alive and no server lock.
HRESULT FactoryCanUnloadNow();
// DllRegisterServer / DllUnregisterServer: every entry as an in-process
// server of threading model "Both" (path: `module`), filters also with the
// filter mapper.
HRESULT FactoryRegisterServer(const CFactoryTemplate* templates, int count, const std::filesystem::path& module,
                              bool registering);

}  // namespace dshow
