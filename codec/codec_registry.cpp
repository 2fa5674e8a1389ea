/*
 * Builds the process-wide codec list on init and hands out heap-allocated handles, each tying one
 * codec to one instance of it. Acquiring picks the first codec that matches, creates and
 * configures an instance and records the handle; lookup and release accept only recorded handles.
 * Until init has run the list is empty, so acquiring returns null. Closing destroys the handles
 * still out together with the codecs.
 */
#include "codec/codec_registry.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "codec/icm_codec.h"
#include "codec/jpeg_codec.h"
#include "codec/wavelet_codec.h"
#include "platform/vfw/raw_format.h"

CodecRegistry& CodecRegistry::instance() {
    static CodecRegistry registry;
    return registry;
}

int CodecRegistry::init() {
    std::unique_lock guard(lock_);
    // A second init keeps the registry it has.
    if (!initialised_) {
        codecs_.clear();
        handles_.clear();
        RegisterIcmCodecs(codecs_);
        RegisterJpegCodec(codecs_);
        RegisterWaveletCodec(codecs_, WaveletLibraryName());
        initialised_ = true;
    }
    // An empty list still counts as initialised: later calls give PIQ_NO_CODEC again without
    // registering anew, until close.
    return codecs_.empty() ? PIQ_NO_CODEC : PIQ_OK;
}

int CodecRegistry::close() {
    std::unique_lock guard(lock_);
    // Handles go before codecs_, because DestroyInstance is called through codec objects that
    // codecs_ owns.
    for (CodecHandle* h : handles_) {
        h->codec->DestroyInstance(h->instance);
        h->magic = 0;
        delete h;
    }
    handles_.clear();
    codecs_.clear();
    initialised_ = false;
    return PIQ_OK;
}

int CodecRegistry::enumerate(CodecEnumCallback fn, int user) {
    std::vector<const char*> names;
    {
        std::shared_lock guard(lock_);
        for (auto& c : codecs_) names.push_back(c->GetName());
    }
    // The callback runs unlocked: it may call back into the library.
    if (fn)
        for (const char* n : names)
            if (!fn(n, user)) break;
    // The count covers the whole list, even when fn is null or stops early.
    return int(names.size());
}

template <class Match>
CodecHandle* CodecRegistry::acquire(Match match, int mode) {
    if (mode != PIQ_MODE_ENCODE && mode != PIQ_MODE_DECODE) return nullptr;
    // Held exclusively through CreateInstance and SetParam, so a codec must not call the registry
    // from them: the lock is not recursive.
    std::unique_lock guard(lock_);
    auto it = std::find_if(codecs_.begin(), codecs_.end(),
                           [&](const std::unique_ptr<CCodec>& c) { return match(*c); });
    if (it == codecs_.end()) return nullptr;
    auto* h = new (std::nothrow) CodecHandle;
    if (!h) return nullptr;
    h->mode = uint32_t(mode);
    h->codec = it->get();
    if (h->codec->CreateInstance(&h->instance, mode) != PIQ_OK) {
        delete h;
        return nullptr;
    }
    CodecParams defaults{};
    defaults.size = sizeof(CodecParams);
    defaults.rawFormat = platform::vfw::kFourccYUY2;
    defaults.width = 320;
    defaults.height = 240;
    defaults.flags = PIQ_PARAM_QUALITY;
    defaults.quality = -50;
    // The result is not looked at: a codec that refuses 320x240 YUY2 still yields a handle.
    h->codec->SetParam(&defaults, h->instance);
    try {
        handles_.push_back(h);
    } catch (...) {
        // push_back can throw when it has to grow; the instance is undone here because no list
        // entry would lead close to it.
        h->codec->DestroyInstance(h->instance);
        delete h;
        return nullptr;
    }
    return h;
}

CodecHandle* CodecRegistry::acquireByFourCC(uint32_t fourcc, int mode) {
    return acquire([fourcc](CCodec& c) { return c.GetFourCC() == fourcc; }, mode);
}

CodecHandle* CodecRegistry::acquireByName(const char* name, int mode) {
    if (!name) return nullptr;
    return acquire([name](CCodec& c) { return std::strcmp(c.GetName(), name) == 0; }, mode);
}

int CodecRegistry::release(CodecHandle* handle) {
    std::unique_lock guard(lock_);
    auto it = std::find(handles_.begin(), handles_.end(), handle);
    if (!handle || it == handles_.end()) return PIQ_BAD_HANDLE;
    handles_.erase(it);
    handle->codec->DestroyInstance(handle->instance);
    handle->magic = 0;
    delete handle;
    return PIQ_OK;
}

bool CodecRegistry::lookup(const CodecHandle* handle, CCodec*& codec, void*& instance) {
    if (!handle) return false;
    std::shared_lock guard(lock_);
    if (std::find(handles_.begin(), handles_.end(), handle) == handles_.end()) return false;
    if (handle->magic != kCodecHandleMagic) return false;
    codec = handle->codec;
    instance = handle->instance;
    return true;
}
