// SPDX-License-Identifier: MIT
// com_packer: makes a .COM program that unpacks itself in memory.
//
//   com_packer STUB PROGRAM PACKED
//
// STUB is the start-up code of unpack.S as a flat binary, PROGRAM the .COM
// as linked, PACKED the program written. The packed file is the stub's
// head (which moves the rest, with the two words of it that the packer
// fills in, as two of the unpacker), the unpacker, the
// installation record exactly as the program holds it, and the program's
// image packed in the format below, with the record's bytes left as zeros.
// At start the head moves everything after itself above the image's end,
// the unpacker there rebuilds the image at 100h, puts the record back in
// its place and jumps to 100h: the memory then holds the program as linked
// (with the record as the installer wrote it into the file).
//
// The format. The image is a row of items, each a byte as it is or a copy
// of earlier bytes of the image:
//   0 BYTE                  a byte as it is
//   1 1 N(L)                a copy from the last copy's distance back
//   1 0 N(H) LOW N(L)       a copy from `distance` back, distance - 1 =
//                           (H - 1) * 256 + LOW
// of L + 1 bytes, or L + 2 where the distance is more than 512 (a copy
// from that far pays only from 3 bytes on). N(v) is a number of 1 or more
// as bit pairs after its leading 1: a 1 and the next bit while bits follow,
// then a 0; BYTE and LOW are 8 bits, highest first. The image ends the
// row. Every bit is coded by its probability, which each coded bit moves:
// the first bit of an item, the second of a copy (each of them by whether
// the item before was a copy), each place of a pair of N(H) and of N(L),
// and each bit of BYTE and of LOW by the bits before it has its own (Odds
// below, as unpack.S keeps them; LOW's of a distance over 256 apart). A byte right after a copy differs from
// the byte the copy's distance points at (the copy would take it else):
// while its bits so far are that byte's, each bit has its probability by
// that byte's bit as well, in two trees of their own. The coding is a range
// coder of 32 bits: the range is split at (range >> 12) * p, p the
// probability of a 0 in 4096ths, the 0 taking the part below; a coded bit
// moves p by 1/32 of the way to 0 or to 4096; before each bit a range
// under 2^24 takes the next byte, as often as it is. The stream starts
// with a range of 2^24 and the first three bytes as the code.
//
// Before it is packed, each 32-bit call of the image (66h E8h and a 32-bit
// displacement, the scan going on after the displacement) has its
// displacement made the target's offset in the file, so that calls of one
// routine from many places read alike; the unpacker turns them back.
//
// The packer checks its own work: it unpacks the stream again as the
// unpacker does and compares every byte with the program before writing.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t Origin = 0x100;
constexpr uint16_t UnpackerRoom = 0xE000;  // unpack.S's Room: the moved part ends below it
constexpr uint8_t Marker[8] = {0xEB, 'S', 'W', 'R', 'E', 'C', 0x13, 0x40};
constexpr size_t RecordLength = 20;
constexpr size_t LongestCopy = 0xFFFF;
constexpr uint32_t NearDistance = 512;

// The stub as assembled: its first instruction loads the unpacker's address
// (100h + its offset), the word at 14 is the stub's length in the file (the
// unpacker's end, where the record follows), and after that length come
// four words for the packer alone: the offsets of the words it fills in.
namespace head {
constexpr size_t UnpackerAddress = 1;  // of `movw $unpack, %si`
constexpr size_t UnpackerEnd = 14;
constexpr size_t Words = 16;
// The packer's words after the stub, by their order.
constexpr size_t TargetAt = 0;       // where the move puts the unpacker: the image's end
constexpr size_t MovedAt = 1;        // the bytes moved: unpacker, record and stream
constexpr size_t RecordPlaceAt = 2;  // where the record goes in the image
constexpr size_t ImageEndAt = 3;     // 100h + the image's length
constexpr size_t PackerWords = 4;
}  // namespace head

// The probabilities, by their words in unpack.S's Odds.
namespace odds {
constexpr size_t High = 0;              // 16 pairs
constexpr size_t Length = 32;           // 16 pairs
constexpr size_t Low = 64;              // a tree: node n (1 to 255) at Low + n
constexpr size_t FarLow = 320;          // the same, for a distance over 256
constexpr size_t Byte = 576;            // the same, then by the pointed-at byte's bit
constexpr size_t Matched = Byte + 256;  // b (0 or 1) at Matched + 256 * b + n
constexpr size_t Copy = Matched + 512;  // after a byte; after a copy 128 on
constexpr size_t Last = Copy + 1;       // the same
constexpr size_t AfterCopy = 128;
constexpr size_t Words = Copy + AfterCopy + 2;
}  // namespace odds

constexpr uint32_t ProbabilityOne = 4096;
constexpr int MoveShift = 5;
constexpr uint32_t Top = 1 << 24;

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "com_packer: %s\n", message.c_str());
    std::exit(1);
}

Bytes ReadWhole(const char* path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) Fail(std::string("cannot read ") + path);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

uint16_t Word(const Bytes& bytes, size_t at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); }

void PutWord(Bytes& bytes, size_t at, size_t value) {
    if (value > 0xFFFF) Fail("a word of the head does not fit 16 bits");
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

std::vector<size_t> MarkersIn(const Bytes& bytes) {
    std::vector<size_t> found;
    for (size_t at = 0; at + sizeof Marker <= bytes.size(); ++at)
        if (std::equal(Marker, Marker + sizeof Marker, bytes.begin() + static_cast<std::ptrdiff_t>(at)))
            found.push_back(at);
    return found;
}

// What a copy's length is coded less: 1, or 2 from far.
uint32_t LengthBias(uint32_t distance) { return distance > NearDistance ? 2 : 1; }

struct Item {
    uint32_t length;    // of a copy; 1 with no distance: a byte as it is
    uint32_t distance;  // a copy's, else 0
};

// The probabilities, and what a bit costs by them (in 1/16 bits).
struct Model {
    std::vector<uint16_t> odds = std::vector<uint16_t>(odds::Words, ProbabilityOne / 2);

    static void Move(uint16_t& p, bool bit) {
        if (bit) p = static_cast<uint16_t>(p - (p >> MoveShift));
        else p = static_cast<uint16_t>(p + ((ProbabilityOne - p) >> MoveShift));
    }
    uint32_t Price(size_t at, bool bit) const {
        const double p = odds[at] / double{ProbabilityOne};
        return static_cast<uint32_t>(-std::log2(bit ? 1 - p : p) * 16 + 0.5);
    }
};

// The bits of an item, through `code(at, bit)`: the same walk codes,
// unpacks in the model's check and prices.
template <typename Code>
void Number(Code&& code, size_t at, uint32_t value) {
    int top = 31;
    while ((value >> top & 1) == 0) --top;
    for (int bit = top - 1; bit >= 0; --bit, at += 2) {
        code(at, true);
        code(at + 1, (value >> bit & 1) != 0);
    }
    code(at, false);
}

template <typename Code>
void Tree(Code&& code, size_t base, uint8_t byte) {
    size_t node = 1;
    for (int bit = 7; bit >= 0; --bit) {
        const bool value = (byte >> bit & 1) != 0;
        code(base + node, value);
        node = node * 2 + (value ? 1 : 0);
    }
}

// A byte after a copy: while its bits are those of `pointed`, each by the
// bit of `pointed` too.
template <typename Code>
void MatchedTree(Code&& code, uint8_t byte, uint8_t pointed) {
    size_t node = 1;
    bool same = true;
    for (int bit = 7; bit >= 0; --bit) {
        const bool value = (byte >> bit & 1) != 0;
        const bool match = (pointed >> bit & 1) != 0;
        code(same ? odds::Matched + (match ? 256 : 0) + node : odds::Byte + node, value);
        same = same && value == match;
        node = node * 2 + (value ? 1 : 0);
    }
}

// What an item is coded by beside itself: whether the item before was a
// copy, and the byte the last distance points at.
struct Before {
    bool copy;
    uint8_t pointed;
};

Before BeforeAt(const Bytes& data, size_t at, bool copy, uint32_t lastDistance) {
    return Before{copy, copy ? data[at - lastDistance] : uint8_t{0}};
}

template <typename Code>
void CodeItem(Code&& code, const Item& item, uint8_t byte, uint32_t lastDistance, Before before) {
    const size_t state = before.copy ? odds::AfterCopy : 0;
    if (item.distance == 0) {
        code(odds::Copy + state, false);
        if (before.copy) return MatchedTree(code, byte, before.pointed);
        return Tree(code, odds::Byte, byte);
    }
    code(odds::Copy + state, true);
    code(odds::Last + state, item.distance == lastDistance);
    if (item.distance != lastDistance) {
        Number(code, odds::High, (item.distance - 1) / 256 + 1);
        Tree(code, item.distance > 256 ? odds::FarLow : odds::Low,
             static_cast<uint8_t>((item.distance - 1) & 0xFF));
    }
    Number(code, odds::Length, item.length - LengthBias(item.distance));
}

// A way to a position: its cost, its last item, the last copy's distance
// and whether the last item was a copy on it, and the way it came from.
struct Arrival {
    uint64_t cost = UINT64_MAX;
    Item item{};
    uint32_t lastDistance = 0;
    bool copy = false;
    uint8_t from = 0;  // which arrival at the item's start
};

// Each position keeps its cheapest arrivals of distinct last distance and
// last item's kind, since what follows is priced by both.
constexpr size_t KeptArrivals = 4;

// The cheapest way through by the prices of `pricesAt(position)` (a Model),
// position by position.
template <typename Prices>
std::vector<Item> Parse(const Bytes& data, Prices&& pricesAt) {
    const size_t size = data.size();
    std::vector<std::array<Arrival, KeptArrivals>> steps(size + 1);
    steps[0][0].cost = 0;
    auto relax = [&](size_t from, uint8_t way, const Item& item) {
        const Arrival& here = steps[from][way];
        if (item.distance != 0 && item.length <= LengthBias(item.distance)) return;
        // A byte after a copy that the copy could have taken is not one.
        if (item.distance == 0 && here.copy && data[from] == data[from - here.lastDistance]) return;
        const Model& prices = pricesAt(from);
        uint64_t cost = here.cost;
        CodeItem([&](size_t at, bool bit) { cost += prices.Price(at, bit); }, item, data[from],
                 here.lastDistance, BeforeAt(data, from, here.copy, here.lastDistance));
        const Arrival arrival{cost, item, item.distance != 0 ? item.distance : here.lastDistance,
                              item.distance != 0, way};
        auto& to = steps[from + item.length];
        size_t dearest = 0;
        for (size_t kept = 0; kept < KeptArrivals; ++kept) {
            if (to[kept].cost != UINT64_MAX && to[kept].lastDistance == arrival.lastDistance &&
                to[kept].copy == arrival.copy) {
                if (cost < to[kept].cost) to[kept] = arrival;
                return;
            }
            if (to[kept].cost > to[dearest].cost) dearest = kept;
        }
        if (cost < to[dearest].cost) to[dearest] = arrival;
    };
    auto matchLength = [&](size_t at, size_t source) {
        size_t length = 0;
        while (at + length < size && length < LongestCopy && data[source + length] == data[at + length])
            ++length;
        return length;
    };
    // Earlier positions of each two-byte pair, nearest last; the copies
    // found from a position, each longer than the nearer ones.
    std::vector<std::vector<uint32_t>> earlier(65536);
    std::vector<Item> found;
    for (size_t at = 0; at < size; ++at) {
        found.clear();
        if (at + 1 < size) {
            auto& sources = earlier[data[at] | data[at + 1] << 8];
            size_t longest = 1;
            for (auto source = sources.rbegin(); source != sources.rend(); ++source) {
                const size_t length = matchLength(at, *source);
                if (length <= longest) continue;
                found.push_back(Item{static_cast<uint32_t>(length), static_cast<uint32_t>(at - *source)});
                longest = length;
            }
            sources.push_back(static_cast<uint32_t>(at));
        }
        for (uint8_t way = 0; way < KeptArrivals; ++way) {
            if (steps[at][way].cost == UINT64_MAX) continue;
            relax(at, way, Item{1, 0});
            const uint32_t last = steps[at][way].lastDistance;
            if (last != 0 && last <= at) {
                const size_t length = matchLength(at, at - last);
                for (size_t take = 2; take <= length; ++take)
                    relax(at, way, Item{static_cast<uint32_t>(take), last});
            }
            uint32_t longest = 1;
            for (const Item& copy : found) {
                for (uint32_t take = longest + 1; take <= copy.length; ++take)
                    relax(at, way, Item{take, copy.distance});
                longest = copy.length;
            }
        }
    }
    std::vector<Item> items;
    uint8_t way = 0;
    for (uint8_t kept = 0; kept < KeptArrivals; ++kept)
        if (steps[size][kept].cost < steps[size][way].cost) way = kept;
    for (size_t at = size; at > 0;) {
        const Arrival& arrival = steps[at][way];
        items.push_back(arrival.item);
        way = arrival.from;
        at -= arrival.item.length;
    }
    std::reverse(items.begin(), items.end());
    return items;
}

// The range coder's writing side; a carry runs back into the bytes written.
class Encoder {
public:
    void Bit(uint16_t& p, bool bit) {
        while (range < Top) {
            Shift();
            range <<= 8;
        }
        const uint32_t bound = (range >> 12) * p;
        if (bit) {
            low += bound;
            range -= bound;
        } else {
            range = bound;
        }
        Model::Move(p, bit);
    }
    Bytes Finish() {
        for (int byte = 0; byte < 4; ++byte) Shift();
        // The first byte stands for the three-byte start, and is 0.
        if (out.empty() || out.front() != 0) Fail("the stream's first byte is not 0");
        return Bytes(out.begin() + 1, out.end());
    }

private:
    void Shift() {
        if (low >= (uint64_t{1} << 32)) {
            for (size_t at = out.size(); at-- > 0;) {
                if (++out[at] != 0) break;
            }
            low -= uint64_t{1} << 32;
        }
        out.push_back(static_cast<uint8_t>(low >> 24));
        low = (low & 0xFFFFFF) << 8;
    }
    uint64_t low = 0;
    uint32_t range = Top;
    Bytes out;
};

// The bits of the items in their order, through `code(at, bit)`, with
// `start(at, item)` told of each item before its bits.
template <typename Code, typename Start>
void Walk(const Bytes& data, const std::vector<Item>& items, Code&& code, Start&& start) {
    uint32_t lastDistance = 0;
    bool copy = false;
    size_t at = 0;
    for (const Item& item : items) {
        start(at, item);
        CodeItem(code, item, data[at], lastDistance, BeforeAt(data, at, copy, lastDistance));
        if (item.distance != 0) lastDistance = item.distance;
        copy = item.distance != 0;
        at += item.length;
    }
}

// The bits of the items, coded.
Bytes Coded(const Bytes& data, const std::vector<Item>& items) {
    Model model;
    Encoder encoder;
    Walk(
        data, items, [&](size_t index, bool bit) { encoder.Bit(model.odds[index], bit); },
        [](size_t, const Item&) {});
    return encoder.Finish();
}

constexpr int ParsePasses = 5;

// The items: a first parse by even prices, then each parse again by the
// prices the model had at each position of the parse before; the one that
// codes shortest.
std::vector<Item> ItemsOf(const Bytes& data) {
    const Model even;
    std::vector<Item> items = Parse(data, [&](size_t) -> const Model& { return even; });
    std::vector<Item> best = items;
    size_t bestSize = Coded(data, items).size();
    for (int pass = 0; pass < ParsePasses; ++pass) {
        std::vector<Model> models;
        std::vector<uint32_t> modelAt(data.size());
        Model model;
        models.reserve(items.size());
        Walk(
            data, items, [&](size_t index, bool bit) { Model::Move(model.odds[index], bit); },
            [&](size_t at, const Item& item) {
                std::fill_n(modelAt.begin() + static_cast<std::ptrdiff_t>(at), item.length,
                            static_cast<uint32_t>(models.size()));
                models.push_back(model);
            });
        items = Parse(data, [&](size_t from) -> const Model& { return models[modelAt[from]]; });
        const size_t size = Coded(data, items).size();
        if (size < bestSize) {
            bestSize = size;
            best = items;
        }
    }
    return best;
}

Bytes Pack(const Bytes& data) { return Coded(data, ItemsOf(data)); }

// The unpacker's steps, as unpack.S takes them.
Bytes Unpack(const Bytes& stream, size_t size) {
    std::vector<uint16_t> odds(odds::Words, ProbabilityOne / 2);
    size_t in = 0;
    uint32_t range = 1;
    uint32_t code = 0;
    auto bit = [&](size_t at) {
        while (range < Top) {
            if (in >= stream.size()) Fail("the stream runs out while unpacked");
            range <<= 8;
            code = code << 8 | stream[in++];
        }
        const uint32_t bound = (range >> 12) * odds[at];
        const bool value = code >= bound;
        if (value) {
            code -= bound;
            range -= bound;
        } else {
            range = bound;
        }
        Model::Move(odds[at], value);
        return value;
    };
    auto number = [&](size_t at) {
        uint32_t value = 1;
        for (; bit(at); at += 2) value = value * 2 + (bit(at + 1) ? 1 : 0);
        return value;
    };
    auto tree = [&](size_t base) {
        uint32_t node = 1;
        while (node < 256) node = node * 2 + (bit(base + node) ? 1 : 0);
        return static_cast<uint8_t>(node);
    };
    auto matched = [&](uint8_t pointed) {
        uint32_t node = 1;
        bool same = true;
        for (int place = 7; place >= 0; --place) {
            const bool match = (pointed >> place & 1) != 0;
            const bool value = bit(same ? odds::Matched + (match ? 256 : 0) + node : odds::Byte + node);
            same = same && value == match;
            node = node * 2 + (value ? 1 : 0);
        }
        if (same) Fail("a byte after a copy is the one the copy points at");
        return static_cast<uint8_t>(node);
    };
    Bytes out;
    uint32_t distance = 0;
    bool copy = false;
    while (out.size() < size) {
        const size_t state = copy ? odds::AfterCopy : 0;
        if (!bit(odds::Copy + state)) {
            out.push_back(copy ? matched(out[out.size() - distance]) : tree(odds::Byte));
            copy = false;
            continue;
        }
        copy = true;
        if (!bit(odds::Last + state)) {
            const uint32_t high = number(odds::High) - 1;
            distance = high * 256 + tree(high != 0 ? odds::FarLow : odds::Low) + 1;
        }
        const uint32_t length = number(odds::Length) + LengthBias(distance);
        if (distance == 0 || distance > out.size()) Fail("a copy reaches before the image");
        for (uint32_t index = 0; index < length; ++index) out.push_back(out[out.size() - distance]);
    }
    if (out.size() != size) Fail("the stream runs past the image's end");
    return out;
}

// Each call's displacement made its target's offset in the file, or back
// (`toTargets` false), scanning the same bytes either way.
void TurnCalls(Bytes& image, bool toTargets) {
    for (size_t at = 0; at + 6 <= image.size();) {
        if (image[at] != 0x66 || image[at + 1] != 0xE8) {
            ++at;
            continue;
        }
        uint32_t value;
        std::memcpy(&value, &image[at + 2], sizeof value);
        const auto end = static_cast<uint32_t>(at + 6);
        value = toTargets ? value + end : value - end;
        std::memcpy(&image[at + 2], &value, sizeof value);
        at += 6;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) Fail("usage: com_packer STUB PROGRAM PACKED");
    const Bytes assembled = ReadWhole(argv[1]);
    const Bytes program = ReadWhole(argv[2]);
    if (assembled.size() < head::Words || assembled[0] != 0xBE ||
        Word(assembled, head::UnpackerEnd) + 2 * head::PackerWords != assembled.size())
        Fail("the stub's head does not describe it");
    const Bytes stub(assembled.begin(), assembled.begin() + Word(assembled, head::UnpackerEnd));
    const size_t unpackerAt = Word(stub, head::UnpackerAddress) - Origin;
    size_t filled[head::PackerWords];
    for (size_t word = 0; word < head::PackerWords; ++word) {
        filled[word] = Word(assembled, stub.size() + 2 * word);
        if (filled[word] + 2 > stub.size()) Fail("the stub names a word outside itself");
    }

    const std::vector<size_t> records = MarkersIn(program);
    if (records.size() != 1) Fail("the program holds no single installation record");
    const size_t record = records.front();
    if (record + RecordLength > program.size()) Fail("the program ends inside its record");
    Bytes image = program;
    std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(record), RecordLength, 0);
    TurnCalls(image, true);
    const Bytes stream = Pack(image);
    Bytes unpacked = Unpack(stream, image.size());
    TurnCalls(unpacked, false);
    std::copy_n(program.begin() + static_cast<std::ptrdiff_t>(record), RecordLength,
                unpacked.begin() + static_cast<std::ptrdiff_t>(record));
    if (unpacked != program) Fail("the stream does not unpack to the program");

    Bytes packed = stub;
    packed.insert(packed.end(), program.begin() + static_cast<std::ptrdiff_t>(record),
                  program.begin() + static_cast<std::ptrdiff_t>(record + RecordLength));
    packed.insert(packed.end(), stream.begin(), stream.end());
    const size_t imageEnd = Origin + program.size();
    const size_t moved = packed.size() - unpackerAt;
    PutWord(packed, filled[head::TargetAt], imageEnd);
    PutWord(packed, filled[head::MovedAt], moved);
    PutWord(packed, filled[head::RecordPlaceAt], Origin + record);
    PutWord(packed, filled[head::ImageEndAt], imageEnd);
    // The move runs forwards: where it puts the bytes must lie past them.
    if (Origin + packed.size() > imageEnd) Fail("the packed file is not shorter than the image");
    if (imageEnd + moved > UnpackerRoom) Fail("the moved part reaches the unpacker's own room");
    if (MarkersIn(packed).size() != 1) Fail("the packed file holds the record's marker more than once");

    std::ofstream file(argv[3], std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed.size()));
    if (!file) Fail(std::string("cannot write ") + argv[3]);
    std::printf("com_packer: %s: %zu bytes packed to %zu (%zu of them the start-up and the record)\n",
                argv[3], program.size(), packed.size(), stub.size() + RecordLength);
    return 0;
}
