/*
 * Writes and removes the store entries through which the control, its property page and its type
 * library are found. RegisterLinkview writes the type library, then the two classes, then the
 * categories, and returns at the first failure in the library or the classes. UnregisterLinkview
 * instead tries every removal and reports afterwards. Both work on com::ClassStore() and build
 * their paths with the same key helpers, so a changed helper moves what is written and what is
 * deleted together.
 */
#include "webview/registration.h"

#include <string>

#include "platform/com/runtime.h"
#include "platform/registry/registry.h"
#include "webview/linkview_iface.h"

namespace linkview {

namespace {

constexpr com::GUID kCatSafeForScripting =
    com::MakeGuid(0x7DD95801, 0x9882, 0x11CF, 0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4);
constexpr com::GUID kCatSafeForInitializing =
    com::MakeGuid(0x7DD95802, 0x9882, 0x11CF, 0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4);

// This string is built when the library is loaded, so the key helpers must not be called from
// another file's static initialisers, which may run earlier.
const std::string kClasses = "SOFTWARE\\Classes\\";

std::string TypeLibKey() { return kClasses + "TypeLib\\" + com::FormatGuid(LIBID_LINKVIEWLib); }
std::string InterfaceKey(const com::GUID& iid) { return kClasses + "Interface\\" + com::FormatGuid(iid); }
std::string CategoryKey(const com::GUID& cat) { return kClasses + "Component Categories\\" + com::FormatGuid(cat); }

// The writes are chained with &&: the first failure skips the rest, and entries already written
// stay in place.
bool RegisterTypeLib(platform::Registry& r, const std::filesystem::path& module) {
    const std::string lib = TypeLibKey() + "\\1.0";
    const std::string libId = com::FormatGuid(LIBID_LINKVIEWLib);
    bool ok = r.setString(lib, "", "Linkview ActiveX Control module") &&
              r.setString(lib + "\\0\\linux", "", module.string()) && r.setString(lib + "\\FLAGS", "", "0") &&
              r.setString(lib + "\\HELPDIR", "", module.parent_path().string());
    const struct {
        com::GUID iid;
        const char* name;
    } interfaces[] = {{DIID__DLinkview, "_DLinkview"}, {DIID__DLinkviewEvents, "_DLinkviewEvents"}};
    for (const auto& i : interfaces) {
        const std::string key = InterfaceKey(i.iid);
        // Testing ok first means that nothing more is written once a step has failed, including
        // for the second interface.
        ok = ok && r.setString(key, "", i.name) && r.setString(key + "\\TypeLib", "", libId) &&
             r.setString(key + "\\TypeLib", "Version", "1.0");
    }
    return ok;
}

// Links the two names in both directions: the ProgID key leads to the class id, and the class key
// leads back to the ProgID.
bool RegisterProgId(platform::Registry& r, const char* progId, const char* name, const com::CLSID& clsid) {
    const std::string key = kClasses + progId;
    return r.setString(key, "", name) && r.setString(key + "\\CLSID", "", com::FormatGuid(clsid)) &&
           r.setString(com::ClassKey(clsid) + "\\ProgID", "", progId);
}

// Both the server entry and the ProgID must succeed before the control's own marks are written. A
// false result can therefore leave a partly written class, which RegisterLinkview reports but does
// not undo.
bool RegisterControlClass(platform::Registry& r, const std::filesystem::path& module) {
    const std::string key = com::ClassKey(CLSID_Linkview);
    return com::SUCCEEDED(com::RegisterInprocServer(CLSID_Linkview, "Linkview Control", module, "Apartment")) &&
           RegisterProgId(r, kLinkviewProgId, "Linkview Control", CLSID_Linkview) &&
           r.createKey(key + "\\Insertable") && r.createKey(key + "\\Control") &&
           r.setString(key + "\\MiscStatus", "", "0") &&
           r.setString(key + "\\MiscStatus\\1", "", std::to_string(0x20191)) &&
           r.setString(key + "\\ToolboxBitmap32", "", module.string() + ", 1") &&
           r.setString(key + "\\TypeLib", "", com::FormatGuid(LIBID_LINKVIEWLib)) &&
           r.setString(key + "\\Version", "", "1.0");
}

// The page gets only a server entry and a ProgID, without the control marks or a type library
// link.
bool RegisterPageClass(platform::Registry& r, const std::filesystem::path& module) {
    return com::SUCCEEDED(
               com::RegisterInprocServer(CLSID_LinkviewPropPage, "Linkview Property Page", module, "Apartment")) &&
           RegisterProgId(r, kLinkviewPropPageProgId, "Linkview Property Page", CLSID_LinkviewPropPage);
}

// The category is created when missing (its description is kept as found)
// and the control is marked as implementing it.
bool RegisterCategory(platform::Registry& r, const com::GUID& cat, const char* description) {
    // This key lies outside the control's own class key, and UnregisterLinkview does not delete
    // it.
    const std::string key = CategoryKey(cat);
    if (!r.getString(key, "409")) {
        // Descriptions hold at most 127 characters.
        if (!r.setString(key, "409", std::string(description).substr(0, 127))) return false;
    }
    return r.createKey(com::ClassKey(CLSID_Linkview) + "\\Implemented Categories\\" + com::FormatGuid(cat));
}

}  // namespace

com::HRESULT RegisterLinkview(const std::filesystem::path& module) {
    platform::Registry& r = com::ClassStore();
    // The stored path is read later by processes with other working directories, so it is made
    // absolute and tidied first: "lib/../x.so" seen from /opt/app becomes "/opt/app/x.so".
    const std::filesystem::path path = std::filesystem::absolute(module).lexically_normal();
    if (!RegisterTypeLib(r, path)) return com::SELFREG_E_TYPELIB;
    if (!RegisterControlClass(r, path) || !RegisterPageClass(r, path)) return com::SELFREG_E_CLASS;
    RegisterCategory(r, kCatSafeForScripting, "Controls that are safely scriptable");
    RegisterCategory(r, kCatSafeForInitializing, "Controls safely initializable from persistent data");
    return com::S_OK;
}

com::HRESULT UnregisterLinkview() {
    platform::Registry& r = com::ClassStore();
    bool libOk = true, classOk = true;
    // Keys that are absent are skipped and do not count as failures. deleteKey stands left of &&
    // so that it still runs after an earlier deletion has failed; the other order would leave the
    // remaining keys behind.
    for (const std::string& key : {TypeLibKey(), InterfaceKey(DIID__DLinkview), InterfaceKey(DIID__DLinkviewEvents)})
        if (r.keyExists(key)) libOk = r.deleteKey(key) && libOk;
    for (const std::string& key : {kClasses + kLinkviewProgId, kClasses + kLinkviewPropPageProgId})
        if (r.keyExists(key)) classOk = r.deleteKey(key) && classOk;
    // The same order applies here: both classes are unregistered whatever the outcome so far.
    classOk = com::SUCCEEDED(com::UnregisterInprocServer(CLSID_Linkview)) && classOk;
    classOk = com::SUCCEEDED(com::UnregisterInprocServer(CLSID_LinkviewPropPage)) && classOk;
    // When both parts fail, the type library's error is the one returned.
    if (!libOk) return com::SELFREG_E_TYPELIB;
    return classOk ? com::S_OK : com::SELFREG_E_CLASS;
}

}  // namespace linkview
