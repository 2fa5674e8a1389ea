// Writes the bundled sample video that the simulated capture device plays.
// Usage: samplevideo <output.avi>

#include <cstdio>
#include <string>

#include "tools/samplevideo/sample_video.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.avi>\n", argv[0]);
        return 2;
    }
    samplevideo::Options o;
    o.frames = samplevideo::kSceneFrames;
    const std::string err =
        samplevideo::WriteAvi(argv[1], o, [&](int i, uint8_t* y, int ys, uint8_t* u, uint8_t* v, int cs) {
            samplevideo::DrawScene(i, o.width, o.height, y, ys, u, v, cs);
        });
    if (!err.empty()) {
        std::fprintf(stderr, "samplevideo: %s\n", err.c_str());
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
