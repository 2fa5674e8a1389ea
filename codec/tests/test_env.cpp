// Every test process gets its own settings store in a folder of its own.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct TestStore {
    std::string dir;
    TestStore() {
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/pictran-test-XXXXXX";
        if (mkdtemp(templ.data())) {
            dir = templ;
            setenv("KX_REGISTRY_FILE", (dir + "/registry.dat").c_str(), 1);
        }
    }
    ~TestStore() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
} store;

}  // namespace
