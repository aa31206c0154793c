// SPDX-License-Identifier: MIT
// Compressed clusters and grains, expanded through zlib and zstd in small
// buffers: the input is read as it is needed, and of the output only the
// part a read wants is kept.
#include "platform/host/disks/compressed_stream.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

namespace bootward::vpc {
namespace {

// ExpandStream picks a decoder by method and Expand drives it: refill the input, run one step,
// keep the overlap with the wanted bytes, repeat until the stream ends. Both decoders offer the
// same Ready and Run, so one loop serves them. Decoding starts at the stream's beginning on each
// call, however late the wanted part lies. A failed call may already have written some of the
// caller's data.
constexpr size_t BufferSize = 16384;
// QEMU writes raw deflate with a 4 KiB window: a stream that reaches
// further back is not one it wrote.
constexpr int DeflateWindowBits = 12;

// One step of a decoder: how it went.
enum class Step : uint8_t { Going, Ended, Stuck, Damaged };

class ZlibDecoder {
public:
    explicit ZlibDecoder(Compression method) {
        // A positive window size makes zlib expect its header and checksum; a negative one means
        // raw deflate with neither.
        ready_ = inflateInit2(&stream_, method == Compression::Zlib ? MAX_WBITS : -DeflateWindowBits) == Z_OK;
    }
    ~ZlibDecoder() {
        if (ready_) inflateEnd(&stream_);
    }
    bool Ready() const { return ready_; }

    // Run moves the input pointer and length past what was consumed. The output length goes in as
    // the room available and comes back as the bytes written: 16384 of room with 384 left over
    // returns 16000.
    Step Run(const uint8_t*& in, size_t& inLength, uint8_t* out, size_t& outLength, std::string& why) {
        stream_.next_in = const_cast<Bytef*>(in);
        stream_.avail_in = static_cast<uInt>(inLength);
        stream_.next_out = out;
        stream_.avail_out = static_cast<uInt>(outLength);
        const int status = inflate(&stream_, Z_NO_FLUSH);
        in = stream_.next_in;
        inLength = stream_.avail_in;
        outLength = outLength - stream_.avail_out;
        switch (status) {
            case Z_STREAM_END: return Step::Ended;
            case Z_OK: return Step::Going;
            // Z_BUF_ERROR is not fatal in zlib: it only means no progress was possible, so Expand
            // judges it by the input that remains.
            case Z_BUF_ERROR: return Step::Stuck;
            default:
                // zlib can leave its message null, for instance when a stream asks for a preset
                // dictionary.
                why = std::string("is damaged (") + (stream_.msg != nullptr ? stream_.msg : "not deflate") +
                      ")";
                return Step::Damaged;
        }
    }

private:
    z_stream stream_{};
    bool ready_ = false;
};

class ZstdDecoder {
public:
    ZstdDecoder() : context_(ZSTD_createDCtx()) {}
    ~ZstdDecoder() { ZSTD_freeDCtx(context_); }
    bool Ready() const { return context_ != nullptr; }

    // A frame's end is an end: the stream may hold another frame after it,
    // which the caller asks for when the cluster is not whole yet.
    Step Run(const uint8_t*& in, size_t& inLength, uint8_t* out, size_t& outLength, std::string& why) {
        ZSTD_inBuffer input{in, inLength, 0};
        ZSTD_outBuffer output{out, outLength, 0};
        const size_t status = ZSTD_decompressStream(context_, &output, &input);
        in += input.pos;
        inLength -= input.pos;
        outLength = output.pos;
        if (ZSTD_isError(status) != 0) {
            why = std::string("is damaged (") + ZSTD_getErrorName(status) + ")";
            return Step::Damaged;
        }
        // Zero means the frame is fully decoded and flushed; other values that are not errors are
        // only a hint of the input wanted next.
        if (status == 0) return Step::Ended;
        return input.pos == 0 && output.pos == 0 ? Step::Stuck : Step::Going;
    }

private:
    ZSTD_DCtx* context_;
};

// The wanted bytes are counted from the start of the expanded output, not of the compressed
// stream.
template <typename Decoder>
TransferResult Expand(Decoder& decoder, const DiskFile& file, const CompressedStream& stream, uint64_t from,
                      uint8_t* data, uint64_t length, std::string& why) {
    if (!decoder.Ready()) return TransferResult::HostFailure;
    std::array<uint8_t, BufferSize> input;
    std::array<uint8_t, BufferSize> output;
    const uint8_t* in = input.data();
    size_t inLength = 0;
    uint64_t next = stream.at;
    uint64_t left = stream.span;
    uint64_t produced = 0;
    for (;;) {
        // Refills only once the last chunk is used up, because a step may stop on a full output
        // buffer with input left. A span of 20000 is read as 16384 and then 3616 bytes.
        if (inLength == 0 && left > 0) {
            const size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, input.size()));
            if (const TransferResult got = file.ReadAt(next, input.data(), chunk);
                got != TransferResult::Done) {
                if (got == TransferResult::Unreadable)
                    why = "runs past the file's end of " + std::to_string(file.Size()) + " bytes";
                return got;
            }
            in = input.data();
            inLength = chunk;
            next += chunk;
            left -= chunk;
        }
        size_t got = output.size();
        const Step step = decoder.Run(in, inLength, output.data(), got, why);
        if (step == Step::Damaged) return TransferResult::Unreadable;
        // Checked before anything is copied. It also keeps produced from passing the expanded
        // size, so this subtraction cannot wrap.
        if (got > stream.expanded - produced) {
            why = "expands to more than " + std::to_string(stream.expanded) + " bytes";
            return TransferResult::Unreadable;
        }
        // Clips this step's output to the wanted part. With 16384 bytes produced before, 16384
        // more now, and 4096 wanted from 20000, it copies 20000 up to 24096, starting 3616 bytes
        // into the buffer.
        const uint64_t first = std::max(produced, from);
        const uint64_t last = std::min(produced + got, from + length);
        if (first < last)
            std::memcpy(data + (first - from), output.data() + (first - produced), last - first);
        produced += got;
        if (step == Step::Ended) {
            // zstd: another frame may follow while the cluster is not whole.
            if constexpr (std::is_same_v<Decoder, ZstdDecoder>)
                if (produced < stream.expanded && (inLength > 0 || left > 0)) continue;
            break;
        }
        // Each step gets an empty output buffer, so being stuck is not for want of room. With no
        // input left either, the stream is cut short.
        if (step == Step::Stuck && inLength == 0 && left == 0) {
            why = "does not end within its " + std::to_string(stream.span) + " bytes";
            return TransferResult::Unreadable;
        }
        if (step == Step::Stuck && inLength > 0) {
            why = "is damaged (its decoder makes no progress)";
            return TransferResult::Unreadable;
        }
    }
    // An exact stream must fill its whole expanded size. Otherwise it need only reach the end of
    // the wanted part: 512 bytes from 4096 need at least 4608.
    if (stream.exact ? produced != stream.expanded : produced < from + length) {
        why = "expands to " + std::to_string(produced) + " bytes, not " +
              std::to_string(stream.exact ? stream.expanded : from + length);
        return TransferResult::Unreadable;
    }
    return TransferResult::Done;
}

}  // namespace

TransferResult ExpandStream(const DiskFile& file, const CompressedStream& stream, uint64_t from,
                            uint8_t* data, uint64_t length, std::string& why) {
    if (stream.method == Compression::Zstd) {
        ZstdDecoder decoder;
        return Expand(decoder, file, stream, from, data, length, why);
    }
    ZlibDecoder decoder(stream.method);
    return Expand(decoder, file, stream, from, data, length, why);
}

}  // namespace bootward::vpc
