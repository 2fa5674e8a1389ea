#pragma once
// libavcodec decoders of one codec, one per camera, each fed frames in
// order: what the benchmarks compare the programs' own decoding with.

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <cstring>
#include <vector>

class AvDecoders {
public:
    AvDecoders(AVCodecID id, int count, int width, int height) : ctx_(size_t(count), nullptr) {
        const AVCodec* codec = avcodec_find_decoder(id);
        for (auto& c : ctx_) {
            c = avcodec_alloc_context3(codec);
            c->width = width;
            c->height = height;
            c->thread_count = 1;
            avcodec_open2(c, codec, nullptr);
        }
        frame_ = av_frame_alloc();
        pkt_ = av_packet_alloc();
    }
    ~AvDecoders() {
        for (auto*& c : ctx_) avcodec_free_context(&c);
        av_packet_free(&pkt_);
        av_frame_free(&frame_);
    }
    AvDecoders(const AvDecoders&) = delete;
    AvDecoders& operator=(const AvDecoders&) = delete;

    // One frame into decoder i (0-based).
    void Decode(size_t i, const uint8_t* data, size_t size) {
        av_new_packet(pkt_, int(size));
        std::memcpy(pkt_->data, data, size);
        avcodec_send_packet(ctx_[i], pkt_);
        avcodec_receive_frame(ctx_[i], frame_);
        av_packet_unref(pkt_);
    }

private:
    std::vector<AVCodecContext*> ctx_;
    AVFrame* frame_ = nullptr;
    AVPacket* pkt_ = nullptr;
};
