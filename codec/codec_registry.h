#pragma once
// The process's codec list and the handles handed out.
//
// Handles are looked up in the handle list before anything reads through
// them, so a released or foreign pointer is refused without being touched.
// A reader-writer lock keeps the lists whole while threads acquire and
// release their own handles; codec calls themselves run unlocked.

#include <memory>
#include <shared_mutex>
#include <vector>

#include "codec/codec.h"

class CodecRegistry {
public:
    static CodecRegistry& instance();

    int init();
    int close();
    int enumerate(CodecEnumCallback fn, int user);
    CodecHandle* acquireByFourCC(uint32_t fourcc, int mode);
    CodecHandle* acquireByName(const char* name, int mode);
    int release(CodecHandle* handle);
    // The codec and instance of a handle in the list; false for any other pointer.
    bool lookup(const CodecHandle* handle, CCodec*& codec, void*& instance);

private:
    template <class Match>
    CodecHandle* acquire(Match match, int mode);

    std::shared_mutex lock_;
    bool initialised_ = false;
    std::vector<std::unique_ptr<CCodec>> codecs_;
    std::vector<CodecHandle*> handles_;
};
