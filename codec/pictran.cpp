// The exported C interface. Nothing thrown inside gets past these functions.

#include "codec/pictran.h"

#include "codec/codec_registry.h"

namespace {

// Runs op on the handle's codec and instance, or gives `bad` for a pointer
// that is not a live handle; `failed` when something throws.
template <class R, class Op>
R withHandle(CodecHandle* h, R bad, R failed, Op op) noexcept {
    // Both the lookup and op run inside the try: the function is noexcept, so an exception leaving
    // it would end the process.
    try {
        CCodec* codec = nullptr;
        void* instance = nullptr;
        // op runs only after a successful lookup, so a bad handle is reported ahead of any bad
        // argument.
        if (!CodecRegistry::instance().lookup(h, codec, instance)) return bad;
        return op(*codec, instance);
    } catch (...) {
        return failed;
    }
}

// Null is tested before size is read. The size must match exactly, so a record that is larger than
// expected is refused too.
bool validRecord(const CodecParams* p) { return p && p->size == sizeof(CodecParams); }

}  // namespace

extern "C" {

int PIQ_CodecInit(void) {
    try {
        return CodecRegistry::instance().init();
    } catch (...) {
        // A throw during registration looks to the caller the same as having no codec.
        return PIQ_NO_CODEC;
    }
}

int PIQ_CodecClose(void) {
    try {
        return CodecRegistry::instance().close();
    } catch (...) {
        // Closing reports success even when something throws.
        return PIQ_OK;
    }
}

int PIQ_EnumCodec(CodecEnumCallback fn, int user) {
    try {
        return CodecRegistry::instance().enumerate(fn, user);
    } catch (...) {
        return 0;
    }
}

CodecHandle* PIQ_AcquireCodec4CC(uint32_t fourcc, int mode) {
    try {
        return CodecRegistry::instance().acquireByFourCC(fourcc, mode);
    } catch (...) {
        // Both acquire functions report an exception as a null handle, so callers have no error
        // code to read.
        return nullptr;
    }
}

CodecHandle* PIQ_AcquireCodec(const char* name, int mode) {
    try {
        return CodecRegistry::instance().acquireByName(name, mode);
    } catch (...) {
        return nullptr;
    }
}

int PIQ_ReleaseCodec(CodecHandle* handle) {
    try {
        return CodecRegistry::instance().release(handle);
    } catch (...) {
        return PIQ_BAD_HANDLE;
    }
}

int PIQ_GetParam(CodecHandle* handle, CodecParams* params) {
    // The casts to int matter: both fallback values must deduce the same R, and R must be able to
    // hold the codec's int result.
    return withHandle(handle, int(PIQ_BAD_HANDLE), int(PIQ_FAILED), [&](CCodec& c, void* inst) {
        return validRecord(params) ? c.GetParam(params, inst) : int(PIQ_BAD_PARAMS);
    });
}

int PIQ_SetParam(CodecHandle* handle, CodecParams* params) {
    return withHandle(handle, int(PIQ_BAD_HANDLE), int(PIQ_FAILED), [&](CCodec& c, void* inst) {
        // An invalid record is turned away before the codec can change any setting of the
        // instance.
        return validRecord(params) ? c.SetParam(params, inst) : int(PIQ_BAD_PARAMS);
    });
}

int PIQ_EncodeStart(CodecHandle* handle) {
    return withHandle(handle, int(PIQ_BAD_HANDLE), int(PIQ_FAILED),
                      [&](CCodec& c, void* inst) { return c.EncodeStart(inst); });
}

int PIQ_EncodeFrame(CodecHandle* handle, const void* raw, void* out, int* size, int* flags) {
    return withHandle(handle, int(PIQ_BAD_HANDLE), int(PIQ_FAILED), [&](CCodec& c, void* inst) {
        // Codecs such as the JPEG one dereference both pointers at once, so null has to stop here.
        // raw and out are passed on unchecked.
        if (!size || !flags) return int(PIQ_FAILED);
        return c.EncodeFrame(inst, raw, out, size, flags);
    });
}

int PIQ_EncodePainted(CodecHandle* handle, PIQ_PaintPicture paint, void* user, void* out, int* size,
                      int* flags) {
    return withHandle(handle, int(PIQ_BAD_HANDLE), int(PIQ_FAILED), [&](CCodec& c, void* inst) {
        // The paint callback is checked as well, before the codec gets a chance to call it.
        if (!size || !flags || !paint) return int(PIQ_FAILED);
        return c.EncodePainted(inst, paint, user, out, size, flags);
    });
}

int PIQ_EncodeEnd(CodecHandle* handle) {
    return withHandle(handle, int(PIQ_BAD_HANDLE), int(PIQ_FAILED),
                      [&](CCodec& c, void* inst) { return c.EncodeEnd(inst); });
}

int PIQ_DecodeStart(CodecHandle* handle) {
    return withHandle(handle, int(PIQ_BAD_HANDLE), int(PIQ_FAILED),
                      [&](CCodec& c, void* inst) { return c.DecodeStart(inst); });
}

int PIQ_DecodeFrame(CodecHandle* handle, void* raw, const void* in, int* size, int* flags) {
    return withHandle(handle, int(PIQ_BAD_HANDLE), int(PIQ_FAILED), [&](CCodec& c, void* inst) {
        // flags is required even for a codec that ignores it, as the JPEG decoder does.
        if (!size || !flags) return int(PIQ_FAILED);
        return c.DecodeFrame(inst, raw, in, size, flags);
    });
}

int PIQ_DecodeEnd(CodecHandle* handle) {
    return withHandle(handle, int(PIQ_BAD_HANDLE), int(PIQ_FAILED),
                      [&](CCodec& c, void* inst) { return c.DecodeEnd(inst); });
}

uint16_t PIQ_GetPixelFormats(CodecHandle* handle, uint32_t* list, uint16_t capacity) {
    // The result type has no separate error channel: a bad handle gives 6, the value of
    // PIQ_BAD_HANDLE, and an exception gives 0.
    return withHandle(handle, uint16_t(PIQ_BAD_HANDLE), uint16_t(0),
                      [&](CCodec& c, void*) { return c.GetPixelFormats(list, capacity); });
}

uint32_t PIQ_GetFourCC(CodecHandle* handle) {
    // As with the format list, 6 means a bad handle and 0 an exception, so compare with both
    // before using the result as a FourCC.
    return withHandle(handle, uint32_t(PIQ_BAD_HANDLE), uint32_t(0),
                      [&](CCodec& c, void*) { return c.GetFourCC(); });
}

}  // extern "C"
