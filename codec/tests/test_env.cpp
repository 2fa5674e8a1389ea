// Every test process gets its own settings store in a folder of its own.
#include <cstdlib>

#include "platform/testing/temp_dir.h"

namespace {

struct TestStore {
    platform::test::TempDir dir{"pictran-test"};
    TestStore() { setenv("KX_REGISTRY_FILE", (dir / "registry.dat").c_str(), 1); }
} store;

}  // namespace
