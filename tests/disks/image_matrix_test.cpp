// SPDX-License-Identifier: MIT
// The disk formats against their reference: each image is made by qemu-img
// and qemu-io from one raw disk, and every sector the virtual PC reads of it
// must be byte for byte what `qemu-img convert -O raw` makes of it. Damaged
// images, made by cutting or editing good ones, must be refused when opened
// or fail the reads of what they no longer hold, never read as something.
//
// A row's recipe is a shell command run in the case's folder, with $RAW
// naming the raw disk (4 MiB, partitioned, a FAT file system, and patterned,
// random and empty ranges) and $OUT the image to make. An edit, where a row
// has one, changes the made image afterwards, as a damaged or unusual file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <tuple>

#include "platform/host/base/quoting.h"
#include "platform/host/disks/disk_formats.h"
#include "tests/support/fixtures.h"

namespace bootward::test {
namespace {

namespace fs = std::filesystem;
using vpc::TransferResult;

// VHD block entries and VMDK directory and grain entries count in these units, so they are
// multiplied by it to give a byte offset in the file. It is also the smallest read the tests make
// and the size of a VHD footer.
constexpr uint64_t Sector = 512;

// Big-endian, as the qcow and VHD fields are: each byte read pushes the earlier ones up by eight
// bits, so 00 01 00 00 gives 65536. The access is by at(), so an offset past the end throws and
// fails the test instead of reading stray memory. Width is at most 8.
uint64_t Get(const Bytes& bytes, size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t index = 0; index < width; ++index) value = value << 8 | bytes.at(at + index);
    return value;
}

// The reverse of Get: index 0 is the value's lowest byte and goes to the highest address, so 30
// put in four bytes is 00 00 00 1E. Bits above the width are dropped without notice. Like Get it
// throws when the field lies outside the bytes.
void Put(Bytes& bytes, size_t at, size_t width, uint64_t value) {
    for (size_t index = 0; index < width; ++index)
        bytes.at(at + width - 1 - index) = uint8_t(value >> 8 * index);
}

// The parts of a qcow2 image an edit aims at, found as the format lays them out.
struct Qcow2Map {
    // In bytes, from the power of two at header offset 20: a stored 16 gives 65536. An L2 table
    // fills one cluster, so this also sets how many entries a table has.
    uint64_t clusterSize;
    // Byte offset of the L1 table in the file. Taking it from firstL1Entry and dividing by 8 gives
    // the index of that L1 entry, which RecompressFirstCluster needs.
    size_t l1;
    // The number of 8-byte entries, from the header, not a length in bytes.
    size_t l1Entries;
    size_t entryBytes;  // 16 with extended L2 entries, whose second half is the subcluster bitmap
    // Where the first L1 entry naming an L2 table lies, and that table's first entry naming data.
    size_t firstL1Entry = 0;
    // Zero stands for "not found yet", which works as a mark because the header fills the start of
    // the file and no table entry can lie at offset 0. The search loop stops on it.
    size_t firstL2Entry = 0;
};

// Byte 79 is the lowest byte of the big-endian feature field at 72 to 79, and 0x10 is its bit 4. A
// version 2 header ends at byte 72, so the version has to be tested before that byte means
// anything.
bool ExtendedL2(const Bytes& image) { return Get(image, 4, 4) >= 3 && (image.at(79) & 0x10) != 0; }

// Walks from the header to the L1 table and then through the L2 tables it names, stopping at the
// first entry that names data. The edits use the two places it finds, so they work on whatever
// layout qemu-img chose. When the image holds no data both places stay 0.
Qcow2Map MapOf(const Bytes& image) {
    Qcow2Map map{uint64_t{1} << Get(image, 20, 4), size_t(Get(image, 40, 8)), size_t(Get(image, 36, 4)),
                 size_t(ExtendedL2(image) ? 16 : 8)};
    // The inner break leaves just the entry loop, so the condition on firstL2Entry is what ends
    // the outer search once a place has been found.
    for (size_t index = 0; index < map.l1Entries && map.firstL2Entry == 0; ++index) {
        const size_t at = map.l1 + 8 * index;
        // Keeps bits 9 to 55, the table's file offset, and drops the flag in bit 63 that a normal
        // L1 entry carries. Without the mask the offset would be far beyond the file and Get would
        // throw.
        const uint64_t table = Get(image, at, 8) & 0x00FFFFFFFFFFFE00;
        if (table == 0) continue;
        // Bits 62 and 63 are flags and are masked away, so an entry with nothing but a flag there
        // is passed over, even one that places its cluster at offset 0 of an external data file.
        // With 64 KiB clusters there are 8192 entries of 8 bytes to look at, or 4096 of 16.
        for (size_t entry = 0; entry < map.clusterSize / map.entryBytes; ++entry)
            if ((Get(image, size_t(table) + map.entryBytes * entry, 8) & 0x3FFFFFFFFFFFFFFF) != 0) {
                map.firstL1Entry = at;
                map.firstL2Entry = size_t(table) + map.entryBytes * entry;
                break;
            }
    }
    return map;
}

// The same for a qcow version 1 image, whose entries carry no flags but
// the compressed one.
struct Qcow1Map {
    // From a single byte at offset 32 holding the power of two, where qcow2 has a four-byte field
    // at offset 20.
    uint64_t clusterSize;
    size_t firstL1Entry = 0;
    size_t firstL2Entry = 0;
};

// The same walk as MapOf over the older header: the cluster size and the number of L2 entries are
// powers of two in bytes 32 and 33, and the L1 table's offset is at 40. Entries are compared with
// zero whole, as there are no low or high flags to mask from a plain one.
Qcow1Map Qcow1MapOf(const Bytes& image) {
    Qcow1Map map{uint64_t{1} << image.at(32)};
    const size_t l1 = size_t(Get(image, 40, 8));
    const size_t l2Entries = size_t{1} << image.at(33);
    // The header has no count of L1 entries, so the walk is held to eight of them and to the
    // file's length. With 4 KiB clusters and 512 entries a table maps 2 MiB, so the 4 MiB disk
    // needs two L1 entries and eight are more than enough.
    for (size_t at = l1; map.firstL2Entry == 0 && at + 8 <= image.size() && at < l1 + 64; at += 8) {
        const uint64_t table = Get(image, at, 8);
        if (table == 0) continue;
        for (size_t entry = 0; entry < l2Entries; ++entry)
            if (Get(image, size_t(table) + 8 * entry, 8) != 0) {
                map.firstL1Entry = at;
                map.firstL2Entry = size_t(table) + 8 * entry;
                break;
            }
    }
    return map;
}

using Edit = std::function<void(const fs::path& image)>;

// Turns a change on bytes in memory into an Edit on a file. The whole file is read and written
// again, so the change may also lengthen or shorten the vector, as the rows that cut an image do.
// The callable is captured by value because the rows keep their edits until the tests run.
Edit EditBytes(std::function<void(Bytes&)> change) {
    return [change](const fs::path& image) {
        Bytes bytes = ReadBytes(image);
        change(bytes);
        WriteBytes(image, bytes);
    };
}

// The header extension of `type` renamed to one no reader knows, so it is
// skipped: the backing format's, to make a parent be told by its content.
Edit ForgetExtension(uint32_t type) {
    return EditBytes([type](Bytes& image) {
        // A version 2 header is 72 bytes and its extensions follow at once. From version 3 on the
        // header gives its own length at offset 100, so the extensions begin there.
        size_t at = Get(image, 4, 4) == 2 ? 72 : size_t(Get(image, 100, 4));
        // An extension of type 0 ends the list. Should that end mark be missing, at() throws once
        // the walk leaves the file, so the loop cannot run on for ever.
        while (Get(image, at, 4) != 0) {
            // Just the type is replaced. The length stays as it was, so this walk and a reader's
            // both still find the next extension where it lies.
            if (Get(image, at, 4) == type) Put(image, at, 4, 0x6F746865);  // "othe"
            // Eight bytes of type and length come first, then the data padded to a multiple of
            // eight. Data of 5 bytes takes (5 + 7) / 8 * 8 = 8, so the next extension is 16 bytes
            // on.
            at += 8 + (Get(image, at + 4, 4) + 7) / 8 * 8;
        }
    });
}

// A VMDK sparse extent's fields are little-endian.
uint64_t GetLittle(const Bytes& bytes, size_t at, size_t width) {
    // The byte at the lowest address is the lowest of the value, so 00 10 00 00 gives 4096. VHDX,
    // VDI and QED fields are read with this as well.
    uint64_t value = 0;
    for (size_t index = 0; index < width; ++index) value |= uint64_t(bytes.at(at + index)) << 8 * index;
    return value;
}

// The reverse of GetLittle, with the same limits as Put: bits beyond the width are lost and a
// field outside the bytes throws.
void PutLittle(Bytes& bytes, size_t at, size_t width, uint64_t value) {
    for (size_t index = 0; index < width; ++index) bytes.at(at + index) = uint8_t(value >> 8 * index);
}

// Where a VMDK sparse extent's grain directory lies, and the grain table
// entry of the disk's sector `lba`, as the header and the directory say.
size_t VmdkDirectory(const Bytes& image) { return size_t(GetLittle(image, 56, 8) * Sector); }

// Two steps: the directory entry gives the grain table's sector, and the table has 512 entries of
// four bytes. With grains of 128 sectors, sector 70000 is in grain 546, so the directory entry is
// number 1 and the table entry number 34, which lies 136 bytes into that table.
size_t VmdkGrainEntry(const Bytes& image, uint64_t lba) {
    const uint64_t grain = GetLittle(image, 20, 8);
    const size_t table = size_t(GetLittle(image, VmdkDirectory(image) + lba / grain / 512 * 4, 4) * Sector);
    return table + size_t(lba / grain % 512 * 4);
}

// A stream-optimised extent as a stream writes it, its grain directory's
// place known only at the end: the header says "at the end", and the
// footer (the header again, with the place) closes the file between a
// footer marker and an end-of-stream marker.
void MoveDirectoryToFooter(Bytes& image) {
    // Copied before the field at 56 is overwritten below. The footer is made from this copy and so
    // still gives the directory's real place.
    const Bytes header(image.begin(), image.begin() + Sector);
    Bytes marker(Sector, 0);
    // A marker's type is the little-endian number at byte 12, and 3 announces the footer that
    // follows in the next sector.
    marker[12] = 3;
    image.insert(image.end(), marker.begin(), marker.end());
    image.insert(image.end(), header.begin(), header.end());
    // A sector of zeros is a marker of type 0, the end of the stream. The file therefore ends with
    // three added sectors: footer marker, footer, end marker.
    image.insert(image.end(), Sector, 0);
    // All ones is the value that means "at the end". It is set in the first header alone, which
    // leaves a reader no way to the directory but through the footer.
    PutLittle(image, 56, 8, ~uint64_t{0});
}

// The made VHD becomes the parent (base.vhd, or `parents` deep, each
// differencing disk over the one below) of a differencing VHD in its place.
Edit DifferencingOver(int parents = 1) {
    // The made image is moved to p0.vhd and disk.image becomes the top of the chain. For three
    // parents p1.vhd is made over p0.vhd, p2.vhd over p1.vhd, and disk.image over p2.vhd. The
    // children get no blocks of their own here, so the disk still reads as the reference taken
    // before the edit.
    return [parents](const fs::path& image) {
        fs::rename(image, image.parent_path() / "p0.vhd");
        for (int depth = 1; depth <= parents; ++depth) {
            // Each level is made over the file of the level before, so the chain has to be built
            // from the bottom up: the parent must exist when its child is made.
            const fs::path below = image.parent_path() / ("p" + std::to_string(depth - 1) + ".vhd");
            const fs::path child =
                depth == parents ? image : image.parent_path() / ("p" + std::to_string(depth) + ".vhd");
            // A fatal failure in a helper only returns from that helper. The macro ends this
            // function too, so that no further level is built on a parent that was not made.
            ASSERT_NO_FATAL_FAILURE(MakeDifferencingVhd(child, below));
        }
    };
}

// Where a VDI image's block map and blocks lie, and its map entry of the
// first block the file holds, as its header says.
size_t VdiMap(const Bytes& image) { return size_t(GetLittle(image, 0x154, 4)); }

// Map entries are four bytes each and number the blocks the file holds. The two highest values,
// 0xFFFFFFFE and 0xFFFFFFFF, mark blocks without a place in the file, so the first entry below
// them belongs to a block with data.
size_t VdiFirstHeldEntry(const Bytes& image) {
    const size_t blocks = size_t(GetLittle(image, 0x180, 4));
    for (size_t block = 0; block < blocks; ++block)
        if (GetLittle(image, VdiMap(image) + 4 * block, 4) < 0xFFFFFFFE) return VdiMap(image) + 4 * block;
    // ADD_FAILURE records the failure but does not leave the function, so a value must still be
    // returned.
    ADD_FAILURE() << "the VDI image holds no block";
    return 0;
}

// The L1 entry of a QED image that names the first L2 table, and that
// table's first entry naming a data cluster.
struct QedMap {
    // Byte offset in the file of the L1 entry whose L2 table firstL2Entry lies in. Both are set
    // together, and 0 means that nothing was found.
    size_t firstL1Entry = 0;
    size_t firstL2Entry = 0;
};

// A QED image has one table size for both levels, so a single count serves the L1 and the L2 walk.
// The outer loop ends at the first table that names a data cluster, and an image with none fails
// the expectation at the end.
QedMap QedMapOf(const Bytes& image) {
    // The header gives the cluster size in bytes at 4 and the table size in clusters at 8, and an
    // entry takes eight bytes. Clusters of 64 KiB and tables of 4 clusters give 65536 * 4 / 8 =
    // 32768 entries.
    const size_t entries = size_t(GetLittle(image, 4, 4) * GetLittle(image, 8, 4) / 8);
    const size_t l1 = size_t(GetLittle(image, 40, 8));
    QedMap map;
    for (size_t index = 0; index < entries && map.firstL2Entry == 0; ++index) {
        const size_t table = size_t(GetLittle(image, l1 + 8 * index, 8));
        if (table == 0) continue;
        // An L2 entry of 0 is an unallocated cluster and 1 is a cluster of zeros. Neither is an
        // offset, so the search wants a value above 1.
        for (size_t entry = 0; entry < entries; ++entry)
            if (GetLittle(image, table + 8 * entry, 8) > 1) {
                map.firstL1Entry = l1 + 8 * index;
                map.firstL2Entry = table + 8 * entry;
                break;
            }
    }
    EXPECT_NE(map.firstL2Entry, 0u) << "the QED image names no data cluster";
    return map;
}

// Raw deflate with a 4 KiB window, as qcow and qcow2 compress a cluster;
// `flush` Z_FINISH ends the stream, Z_SYNC_FLUSH leaves it without its end.
Bytes Deflated(const Bytes& data, int flush) {
    // Value-initialised, so the allocator members are null and zlib uses its own. deflateInit2
    // requires them to be set before it is called.
    z_stream stream{};
    // The negative window size asks for raw deflate without the zlib header and checksum, and 12
    // makes the window 2^12 = 4096 bytes.
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -12, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound allows for a stream that is finished in one call. The 64 bytes above it leave
    // room for the empty block that a sync flush adds, so one call is enough for either kind of
    // flush.
    Bytes out(deflateBound(&stream, uLong(data.size())) + 64);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = uInt(data.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    // Success has two values here: Z_STREAM_END after Z_FINISH and Z_OK after Z_SYNC_FLUSH. So
    // just the error is ruled out, and the next line checks that all the input was taken.
    EXPECT_NE(deflate(&stream, flush), Z_STREAM_ERROR);
    EXPECT_EQ(stream.avail_in, 0u);
    // The length is read from the stream before deflateEnd gives up its state. The vector then
    // holds the stream and nothing of the spare room.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// zstd frames of `data` cut in `frames` parts, each with its checksum when
// `checksum` is set, as qcow2 compresses a cluster with zstd.
Bytes ZstdFrames(const Bytes& data, bool checksum, size_t frames = 1) {
    // One context serves all the frames. The checksum setting stays with the context, while each
    // ZSTD_compress2 call writes a new and complete frame, so the parts come out as separate
    // frames laid end to end.
    ZSTD_CCtx* context = ZSTD_createCCtx();
    EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, checksum ? 1 : 0)));
    Bytes out;
    const size_t part = data.size() / frames;
    for (size_t frame = 0; frame < frames; ++frame) {
        // The last frame takes what the division leaves over, so the parts always add up to the
        // data. 65536 bytes in two frames are 32768 each, and 10 bytes in three would be 3, 3 and
        // 4.
        const size_t length = frame + 1 == frames ? data.size() - frame * part : part;
        Bytes compressed(ZSTD_compressBound(length));
        const size_t made =
            ZSTD_compress2(context, compressed.data(), compressed.size(), data.data() + frame * part, length);
        EXPECT_FALSE(ZSTD_isError(made));
        // ZSTD_compressBound gives the worst case, so the buffer is larger than the frame. Only
        // the bytes made are appended, as the rest would be taken for the start of another frame.
        out.insert(out.end(), compressed.begin(), compressed.begin() + long(made));
    }
    ZSTD_freeCCtx(context);
    return out;
}

// The first compressed cluster of a compressed qcow2 image stored anew at
// the file's end, as `compress` makes it of the cluster's own bytes (from
// the reference beside the image), its L2 entry naming the new stream.
Edit RecompressFirstCluster(std::function<Bytes(const Bytes& cluster)> compress) {
    // Works out which cluster of the disk the first L2 entry stands for, takes that cluster's
    // plain bytes from the reference, compresses them as the caller asks and points the entry at
    // the result. The old stream stays in the file with nothing naming it.
    return [compress](const fs::path& path) {
        Bytes image = ReadBytes(path);
        // Needs the reference file, so a row with this edit must be one that Make builds with a
        // reference: an ImageRow, or a DamagedRow without a refusal.
        const Bytes reference = ReadBytes(path.parent_path() / "reference.raw");
        const Qcow2Map map = MapOf(image);
        const uint64_t entry = Get(image, map.firstL2Entry, 8);
        // Bit 62 marks a compressed cluster. On a plain cluster the entry written below would
        // change its kind as well as its place, so the edit stops if the recipe did not compress
        // it.
        ASSERT_NE(entry >> 62 & 1, 0u) << "the first cluster is not compressed";
        const uint64_t table = Get(image, map.firstL1Entry, 8) & 0x00FFFFFFFFFFFE00;
        // The L1 index times the entries of one table, plus the index within the table. With 64
        // KiB clusters and 8-byte entries, L1 index 0 and L2 index 16 is cluster 16, which begins
        // at 1 MiB of the disk.
        const uint64_t cluster = (map.firstL1Entry - map.l1) / 8 * (map.clusterSize / map.entryBytes) +
                                 (map.firstL2Entry - table) / map.entryBytes;
        const Bytes bytes(reference.begin() + long(cluster * map.clusterSize),
                          reference.begin() + long((cluster + 1) * map.clusterSize));
        const Bytes stream = compress(bytes);
        // Rounded up to a sector boundary, so the stream shares no sector with what the file held
        // before. A file of 1000 bytes would get its stream at 1024.
        const uint64_t host = (image.size() + Sector - 1) / Sector * Sector;
        image.resize(host, 0);
        image.insert(image.end(), stream.begin(), stream.end());
        // The width of the offset in a compressed entry shrinks as clusters grow, since more bits
        // are needed for the sector count above it. Cluster bits of 16 give 62 - 8 = 54 bits of
        // offset and leave bits 54 to 61 for the count.
        const uint32_t offsetBits = 62 - (uint32_t(Get(image, 20, 4)) - 8);
        // The entry counts the sectors after the first that the stream reaches into. A stream of
        // 700 bytes at 65536 ends at byte 66235, in sector 129, and starts in sector 128, so 1 is
        // stored.
        const uint64_t sectors = (host + stream.size() - 1) / Sector - host / Sector;
        // The new entry is built from nothing but the compressed flag, the count and the offset,
        // so no bit of the old one remains. The offset is that of the first byte of the stream.
        Put(image, map.firstL2Entry, 8, uint64_t{1} << 62 | sectors << offsetBits | host);
        WriteBytes(path, image);
    };
}

// The made VHDX becomes the parent p0.vhdx of a differencing VHDX in its place.
Edit VhdxDifferencingOver() {
    return [](const fs::path& image) {
        // The rename comes first because the child takes the name disk.image, which Open looks
        // for. The parent then stands beside it under the fixed name that the rows about a missing
        // or replaced parent use.
        fs::rename(image, image.parent_path() / "p0.vhdx");
        ASSERT_NO_FATAL_FAILURE(MakeDifferencingVhdx(image, image.parent_path() / "p0.vhdx"));
    };
}

// A dynamic VHD's parts, as its footer's copy and its dynamic header give them.
struct VhdMap {
    // Byte offset of the dynamic disk header. Edits of its fields add the field's own offset to
    // this and then have to renew its checksum.
    size_t header;
    size_t table;
    // The bytes of data in a block, without the sector bitmap that comes before them.
    uint64_t blockSize;
    // Where block `block` starts (its bitmap), from its table entry.
    size_t Block(const Bytes& image, uint64_t block) const {
        // Entries are four bytes and count sectors. The value is not checked here: an unallocated
        // block has 0xFFFFFFFF, which comes out as that number times 512, and VhdBitCleared tests
        // for exactly that product.
        return size_t(Get(image, table + 4 * size_t(block), 4) * Sector);
    }
};

VhdMap VhdMapOf(const Bytes& image) {
    // Read from the copy of the footer at the start of the file, whose field at 16 is the header's
    // offset. A fixed VHD has its data at the start instead, so the map is good for dynamic and
    // differencing images alone.
    const size_t header = size_t(Get(image, 16, 8));
    return {header, size_t(Get(image, header + 16, 8)), Get(image, header + 32, 4)};
}

// A VHD's end footer and the copy at its start, both changed by `change` and their checksums set again.
Edit VhdFooters(std::function<void(Bytes&, size_t footer)> change) {
    return EditBytes([change](Bytes& image) {
        // The footer is the last 512 bytes of the file. The second place is worked out when the
        // list is built, so the change must not alter the image's length.
        for (const size_t footer : {size_t{0}, image.size() - Sector}) {
            // Without the cookie the place holds something else, such as the first sector of a
            // fixed disk's data. It is left as it is, since setting a checksum there would damage
            // that data.
            if (std::string(image.begin() + long(footer), image.begin() + long(footer) + 8) != "conectix")
                continue;
            change(image, footer);
            // The checksum at offset 64 covers the 512 bytes of the footer, so it is set after the
            // change. That way a reader gets as far as the changed field instead of stopping at a
            // bad checksum.
            SetVhdChecksum(image, footer, Sector, 64);
        }
    });
}

// A dynamic VHD's header changed by `change`, its checksum set again.
Edit VhdHeader(std::function<void(Bytes&, size_t header)> change) {
    return EditBytes([change](Bytes& image) {
        // The header's place is looked up once before the change. Its checksum is then renewed at
        // the same place, at offset 36 and over 1024 bytes.
        const size_t header = VhdMapOf(image).header;
        change(image, header);
        SetVhdChecksum(image, header, 1024, 36);
    });
}

// The bit of a dynamic VHD's sector `lba` in its block's bitmap cleared.
Edit VhdBitCleared(uint64_t lba) {
    return EditBytes([lba](Bytes& image) {
        const VhdMap map = VhdMapOf(image);
        const uint64_t sectors = map.blockSize / Sector;
        // The block is the sector's number divided by the sectors in a block. With 2 MiB blocks,
        // sector 5000 is in block 1, at sector 904 of it.
        const size_t block = map.Block(image, lba / sectors);
        // A block without a place has no bitmap to edit. The comparison is with the product that
        // Block gives for an entry of 0xFFFFFFFF.
        ASSERT_NE(block, size_t(0xFFFFFFFF) * Sector) << "sector " << lba << "'s block is unallocated";
        // The first sector of a byte is the highest bit. For sector 1 the mask is 0x80 >> 1 =
        // 0x40, so a byte of 0xFF becomes 0xBF. Only the bit goes: the sector's data stays in the
        // block, so the rows can tell a reader that looks at the bitmap from one that does not.
        image.at(block + size_t(lba % sectors / 8)) &= uint8_t(~(0x80 >> lba % 8));
    });
}

// A VHDX's header at `at` changed by `change`, its checksum set again.
void ChangeVhdxHeader(Bytes& image, size_t at, const std::function<void(Bytes&, size_t)>& change) {
    // The change is made before the checksum over the 4096 bytes of the header is renewed. In the
    // other order the header would count as damaged, and the reader would turn to the other one.
    change(image, at);
    SetVhdxChecksum(image, at, 4096);
}

// The BAT entry of a VHDX's payload block `block` (blocks of 1 MiB: one chunk holds 4096).
size_t VhdxBlockEntry(const Bytes& image, uint64_t block) {
    // After each 4096 payload entries comes one entry for that chunk's sector bitmap, and the
    // division skips those. Block 5000 is entry 5001, eight bytes times that into the table. The
    // divisor is right for 1 MiB blocks, so the rows that use this make their image with that
    // size.
    return VhdxLayoutOf(image).bat + 8 * size_t(block + block / 4096);
}

// The identity of the metadata item whose first four bytes hold the block size. A row looks its
// place up with VhdxItem and writes a bad size there.
constexpr const char* FileParameters = "CAA16737-FA36-4D43-B3B6-33F0AA44E76B";

// One image that must open and read like its reference. The pointers are not owned: they name
// string literals or the chain recipes kept in static strings.
struct ImageRow {
    const char* name;
    const char* recipe;
    // For qcow version 1 and qcow2 alike this is "qcow", since the two share one name.
    const char* format;  // as the dump names it
    // Runs after the reference has been taken, so what the disk reads as must not change by it.
    // Null leaves the image as the recipe made it.
    Edit edit = nullptr;
};

// GoogleTest finds this by argument lookup and prints the row's name in its messages, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const ImageRow& row, std::ostream* out) { *out << row.name; }

// A chain of `parents` qcow2 images over the raw disk, each writing a sector of its own.
std::string Chain(int parents) {
    // Builds one command from the bottom of the chain to the top, joined by && so that a level
    // that fails stops the rest. Chain(2) copies the raw disk to p0.raw, makes p1.qcow2 over it
    // and then the image over p1.qcow2.
    std::string recipe = "cp \"$RAW\" p0.raw";
    std::string below = "p0.raw";
    std::string format = "raw";
    for (int depth = 1; depth <= parents; ++depth) {
        // The last level is the image under test. Those below are plain names in the case's
        // folder, which suits the backing name stored in the image, as that is looked up beside
        // it.
        const std::string image = depth == parents ? "\"$OUT\"" : "p" + std::to_string(depth) + ".qcow2";
        // Each level writes one sector of its own value at its own place: level 3 puts bytes of 3
        // at 12 KiB. A reader that skips a level or takes the wrong one therefore gives a sector
        // that differs from the reference.
        recipe += " && qemu-img create -q -f qcow2 -b " + below + " -F " + format + " " + image +
                  " && qemu-io -f qcow2 -c 'write -q -P " + std::to_string(depth) + " " +
                  std::to_string(depth * 4) + "k 512' " + image;
        // The image just made is the backing file of the next round. Only the lowest one is raw,
        // so the format changes to qcow2 after the first level and stays so.
        below = image;
        format = "qcow2";
    }
    return recipe;
}

// qemu-img 7.2 makes a compressed qcow version 1 image whole but ends with
// status 1: the image is compared with the raw disk in its place.
constexpr const char* Qcow1CompressedRecipe =
    "{ qemu-img convert -c -O qcow \"$RAW\" \"$OUT\" || true; } && qemu-img compare -q \"$RAW\" \"$OUT\"";

// Shared by the rows that then replace or damage a zstd stream. The cluster size is left at its
// default.
constexpr const char* ZstdCompressed =
    "qemu-img convert -c -O qcow2 -o compression_type=zstd \"$RAW\" \"$OUT\"";

// Sixteen parents is the deepest chain that opens, and one more is refused, so the two sides of
// the limit are both tested. The rows keep c_str() pointers into these, so they must be defined
// before the tables in this file and must stay unchanged.
const std::string Chain16 = Chain(16);
const std::string Chain17 = Chain(17);

// Each row makes one kind of image and goes through the same test. Writes with qemu-io in a recipe
// belong to the image, and the reference contains them. An edit does not enter the reference, so
// the edits here are ones that leave the disk's contents alone.
const ImageRow ImageRows[] = {
    {"Qcow2V2", "qemu-img convert -O qcow2 -o compat=0.10 \"$RAW\" \"$OUT\"", "qcow"},
    {"Qcow2V3Clusters512", "qemu-img convert -O qcow2 -o cluster_size=512 \"$RAW\" \"$OUT\"", "qcow"},
    {"Qcow2V3Clusters4K", "qemu-img convert -O qcow2 -o cluster_size=4k \"$RAW\" \"$OUT\"", "qcow"},
    {"Qcow2V3Clusters64K", "qemu-img convert -O qcow2 \"$RAW\" \"$OUT\"", "qcow"},
    {"Qcow2V3Clusters2M", "qemu-img convert -O qcow2 -o cluster_size=2M \"$RAW\" \"$OUT\"", "qcow"},
    {"Qcow2V2Compressed", "qemu-img convert -c -O qcow2 -o compat=0.10 \"$RAW\" \"$OUT\"", "qcow"},
    {"Qcow2V3Compressed512", "qemu-img convert -c -O qcow2 -o cluster_size=512 \"$RAW\" \"$OUT\"", "qcow"},
    {"Qcow2V3Compressed64K", "qemu-img convert -c -O qcow2 \"$RAW\" \"$OUT\"", "qcow"},
    {"Qcow2V3Compressed2M", "qemu-img convert -c -O qcow2 -o cluster_size=2M \"$RAW\" \"$OUT\"", "qcow"},
    {"Qcow2V3OddSizeCompressed2M",
     "cp \"$RAW\" odd.raw && truncate -s 4197888 odd.raw && qemu-img convert -c -O qcow2 -o cluster_size=2M "
     "odd.raw "
     "\"$OUT\"",
     "qcow"},
    {"Qcow2V3Zstd", "qemu-img convert -c -O qcow2 -o compression_type=zstd \"$RAW\" \"$OUT\"", "qcow"},
    {"Qcow2V3Zstd512",
     "qemu-img convert -c -O qcow2 -o compression_type=zstd,cluster_size=512 \"$RAW\" \"$OUT\"", "qcow"},
    {"Qcow2V3Zstd2M",
     "qemu-img convert -c -O qcow2 -o compression_type=zstd,cluster_size=2M \"$RAW\" \"$OUT\"", "qcow"},
    {"Qcow2V3ZstdWithFrameChecksums", ZstdCompressed, "qcow",
     RecompressFirstCluster([](const Bytes& cluster) { return ZstdFrames(cluster, true); })},
    {"Qcow2V3ZstdInTwoFrames", ZstdCompressed, "qcow",
     RecompressFirstCluster([](const Bytes& cluster) { return ZstdFrames(cluster, false, 2); })},
    {"Qcow2V3ExtendedL2", "qemu-img convert -O qcow2 -o extended_l2=on \"$RAW\" \"$OUT\"", "qcow"},
    {"Qcow2V3ExtendedL2Clusters16K",
     "qemu-img convert -O qcow2 -o extended_l2=on,cluster_size=16k \"$RAW\" \"$OUT\"", "qcow"},
    {"Qcow2V3ExtendedL2Clusters2M",
     "qemu-img convert -O qcow2 -o extended_l2=on,cluster_size=2M \"$RAW\" \"$OUT\"", "qcow"},
    {"Qcow2V3ExtendedL2Compressed", "qemu-img convert -c -O qcow2 -o extended_l2=on \"$RAW\" \"$OUT\"",
     "qcow"},
    {"Qcow2V3ExtendedL2ZstdCompressed",
     "qemu-img convert -c -O qcow2 -o extended_l2=on,compression_type=zstd \"$RAW\" \"$OUT\"", "qcow"},
    {"Qcow2V3ExtendedL2SubclustersOverItsBase",
     "qemu-img convert -O qcow2 \"$RAW\" base.qcow2 && qemu-img create -q -f qcow2 -o extended_l2=on -b "
     "base.qcow2 "
     "-F qcow2 \"$OUT\" && qemu-io -f qcow2 -c 'write -q -P 0x61 1M 2k' -c 'write -q -z 1090k 4k' -c "
     "'write -q -P 0x62 2051k 1k' -c 'write -q -z 0 2k' -c 'write -q -P 0x63 3070k 5k' \"$OUT\"",
     "qcow"},
    {"Qcow2V3ExtendedL2ZeroSubclustersWithoutABase",
     "qemu-img convert -O qcow2 -o extended_l2=on \"$RAW\" \"$OUT\" && qemu-io -f qcow2 -c 'write -q -z "
     "2050k 2k' "
     "-c 'write -q -z 1100k 64k' \"$OUT\"",
     "qcow"},
    {"Qcow2ExternalDataFile", "qemu-img convert -O qcow2 -o data_file=disk.data \"$RAW\" \"$OUT\"", "qcow"},
    {"Qcow2ExternalDataFileRaw",
     "qemu-img convert -O qcow2 -o data_file=disk.data,data_file_raw=on \"$RAW\" \"$OUT\"", "qcow"},
    {"Qcow2ExternalDataFileByAbsoluteName",
     "mkdir elsewhere && qemu-img convert -O qcow2 -o data_file=\"$PWD/elsewhere/disk.data\" \"$RAW\" "
     "\"$OUT\" && "
     "qemu-img info \"$OUT\" | grep -q 'data file: /.*/elsewhere/disk.data'",
     "qcow"},
    {"Qcow2ExternalDataFileInAFolder",
     "mkdir sub && qemu-img convert -O qcow2 -o data_file=sub/disk.data \"$RAW\" \"$OUT\"", "qcow"},
    {"Qcow2ExternalDataFileWithExtendedL2OverItsBase",
     "cp \"$RAW\" base.raw && qemu-img create -q -f qcow2 -o data_file=disk.data,extended_l2=on -b base.raw "
     "-F raw "
     "\"$OUT\" && qemu-io -f qcow2 -c 'write -q -P 0x71 1M 3k' -c 'write -q -z 2M 2k' \"$OUT\"",
     "qcow"},
    {"Qcow2V3ZeroClusters",
     "qemu-img convert -O qcow2 \"$RAW\" \"$OUT\" && qemu-io -f qcow2 -c 'write -q -z 1M 64k' "
     "-c 'write -q -z 2M 128k' \"$OUT\"",
     "qcow"},
    {"Qcow2V3ZeroClustersOverItsBase",
     "qemu-img convert -O qcow2 \"$RAW\" base.qcow2 && qemu-img create -q -f qcow2 -b base.qcow2 -F qcow2 "
     "\"$OUT\" "
     "&& qemu-io -f qcow2 -c 'write -q -z 1M 64k' -c 'write -q -z 0 4k' -c 'write -q -P 0x11 64k 4k' "
     "\"$OUT\"",
     "qcow"},
    {"Qcow2V2ZeroWritesOverItsBase",
     "qemu-img convert -O qcow2 -o compat=0.10 \"$RAW\" base.qcow2 && qemu-img create -q -f qcow2 -o "
     "compat=0.10 "
     "-b base.qcow2 -F qcow2 \"$OUT\" && qemu-io -f qcow2 -c 'write -q -z 1M 64k' \"$OUT\"",
     "qcow"},
    {"Qcow2V3ZeroClustersCompressedBase",
     "qemu-img convert -c -O qcow2 -o cluster_size=4k \"$RAW\" base.qcow2 && qemu-img create -q -f qcow2 -o "
     "cluster_size=512 -b base.qcow2 -F qcow2 \"$OUT\" && qemu-io -f qcow2 -c 'write -q -z 1M 1536' \"$OUT\"",
     "qcow"},
    {"Qcow2OverARawBase",
     "cp \"$RAW\" base.raw && qemu-img create -q -f qcow2 -b base.raw -F raw \"$OUT\" && qemu-io -f qcow2 -c "
     "'write -q -P 0x22 1M 512' \"$OUT\"",
     "qcow"},
    {"Qcow2OverARawBaseThatLooksLikeQcow2",
     "qemu-img convert -O qcow2 \"$RAW\" base.raw && qemu-img create -q -f qcow2 -b base.raw -F raw \"$OUT\"",
     "qcow"},
    {"Qcow2OverARawBaseToldByContent",
     "cp \"$RAW\" base.raw && qemu-img create -q -f qcow2 -b base.raw -F raw \"$OUT\"", "qcow",
     ForgetExtension(0xE2792ACA)},
    {"Qcow2OverAQcow2BaseToldByContent",
     "qemu-img convert -O qcow2 \"$RAW\" base.qcow2 && qemu-img create -q -f qcow2 -b base.qcow2 -F qcow2 "
     "\"$OUT\"",
     "qcow", ForgetExtension(0xE2792ACA)},
    {"Qcow2OverAShorterRawBase",
     "head -c 1536k \"$RAW\" > base.raw && qemu-img create -q -f qcow2 -b base.raw -F raw \"$OUT\" 4M && "
     "qemu-io -f qcow2 -c 'write -q -P 0x33 3M 4k' \"$OUT\"",
     "qcow"},
    {"Qcow2OverALongerBase",
     "cp \"$RAW\" base.raw && truncate -s 8M base.raw && qemu-img create -q -f qcow2 -b base.raw -F raw "
     "\"$OUT\" 3M",
     "qcow"},
    {"Qcow2OverABaseInAFolder",
     "mkdir -p under && cp \"$RAW\" under/base.raw && qemu-img create -q -f qcow2 -b base.raw -F raw "
     "under/mid.qcow2 && qemu-img create -q -f qcow2 -b under/mid.qcow2 -F qcow2 \"$OUT\"",
     "qcow"},
    {"Qcow2OverABaseByAbsoluteName",
     "cp \"$RAW\" base.raw && qemu-img create -q -f qcow2 -b \"$PWD/base.raw\" -F raw \"$OUT\"", "qcow"},
    {"Qcow2OverAVmdkBase",
     "qemu-img convert -O vmdk \"$RAW\" base.vmdk && qemu-img create -q -f qcow2 -b base.vmdk -F vmdk "
     "\"$OUT\" && "
     "qemu-io -f qcow2 -c 'write -q -z 1M 4k' \"$OUT\"",
     "qcow"},
    {"Qcow2OverAVhdBase",
     "qemu-img convert -O vpc -o subformat=fixed \"$RAW\" base.vhd && qemu-img create -q -f qcow2 -b "
     "base.vhd -F vpc "
     "\"$OUT\"",
     "qcow"},
    {"Qcow2ChainOfSixteen", Chain16.c_str(), "qcow"},
    {"Qcow2Dirty", "qemu-img convert -O qcow2 \"$RAW\" \"$OUT\"", "qcow",
     EditBytes([](Bytes& image) { image[79] |= 1; })},
    {"Qcow1", "qemu-img convert -O qcow \"$RAW\" \"$OUT\"", "qcow"},
    {"Qcow1Compressed", Qcow1CompressedRecipe, "qcow"},
    {"Qcow1OddSizeCompressed",
     "cp \"$RAW\" odd.raw && truncate -s 4195840 odd.raw && { qemu-img convert -c -O qcow odd.raw \"$OUT\" "
     "|| "
     "true; } && qemu-img compare -q odd.raw \"$OUT\"",
     "qcow"},
    {"Qcow1OverARawBase",
     "cp \"$RAW\" base.raw && qemu-img create -q -f qcow -b base.raw -F raw \"$OUT\" && qemu-io -f qcow -c "
     "'write -q -P 0x22 1M 512' -c 'write -q -P 0x23 3m 70k' \"$OUT\"",
     "qcow"},
    {"Qcow1OverAShorterRawBase",
     "head -c 1536k \"$RAW\" > base.raw && qemu-img create -q -f qcow -b base.raw -F raw \"$OUT\" 4M && "
     "qemu-io -f qcow -c 'write -q -P 0x33 3M 4k' \"$OUT\"",
     "qcow"},
    {"Qcow1OverAQcow2Base",
     "qemu-img convert -c -O qcow2 \"$RAW\" base.qcow2 && qemu-img create -q -f qcow -b base.qcow2 -F qcow2 "
     "\"$OUT\" && qemu-io -f qcow -c 'write -q -P 0x44 64k 1k' \"$OUT\"",
     "qcow"},
    {"Qcow1OverAQcow1Base",
     "qemu-img convert -O qcow \"$RAW\" base.qcow && qemu-img create -q -f qcow -b base.qcow -F qcow "
     "\"$OUT\" && qemu-io -f qcow -c 'write -q -P 0x55 2M 8k' \"$OUT\"",
     "qcow"},
    {"Qcow1OverAVmdkBase",
     "qemu-img convert -O vmdk \"$RAW\" base.vmdk && qemu-img create -q -f qcow -b base.vmdk -F vmdk "
     "\"$OUT\"",
     "qcow"},
    {"VhdFixed", "qemu-img convert -O vpc -o subformat=fixed \"$RAW\" \"$OUT\"", "vhd"},
    {"VhdDynamic", "qemu-img convert -O vpc \"$RAW\" \"$OUT\"", "vhd"},
    {"VhdDifferencing", "qemu-img convert -O vpc \"$RAW\" \"$OUT\"", "vhd", DifferencingOver()},
    {"VhdDifferencingChainOfThree", "qemu-img convert -O vpc \"$RAW\" \"$OUT\"", "vhd", DifferencingOver(3)},
    // A sector whose bit says "not written" and that holds zeros reads as zeros (sector 1 of the MBR's
    // track).
    {"VhdDynamicBitClearOverZeros", "qemu-img convert -O vpc \"$RAW\" \"$OUT\"", "vhd", VhdBitCleared(1)},
    {"Vhdx", "qemu-img convert -O vhdx \"$RAW\" \"$OUT\"", "vhdx"},
    {"VhdxBlocksOf1M", "qemu-img convert -O vhdx -o block_size=1M \"$RAW\" \"$OUT\"", "vhdx"},
    {"VhdxBlocksOf256M", "qemu-img convert -O vhdx -o block_size=256M \"$RAW\" \"$OUT\"", "vhdx"},
    {"VhdxFixed", "qemu-img convert -O vhdx -o subformat=fixed \"$RAW\" \"$OUT\"", "vhdx"},
    {"VhdxDifferencing", "qemu-img convert -O vhdx \"$RAW\" \"$OUT\"", "vhdx", VhdxDifferencingOver()},
    {"VhdxDifferencingOverAFixedParent", "qemu-img convert -O vhdx -o subformat=fixed \"$RAW\" \"$OUT\"",
     "vhdx", VhdxDifferencingOver()},
    // One header or one region table damaged: the other serves.
    {"VhdxCurrentHeaderDamaged", "qemu-img convert -O vhdx \"$RAW\" \"$OUT\"", "vhdx",
     EditBytes([](Bytes& image) { image.at(VhdxLayoutOf(image).currentHeader + 200) ^= 1; })},
    // The other header's version is not the current one's business.
    {"VhdxOlderHeaderOfVersion2", "qemu-img convert -O vhdx \"$RAW\" \"$OUT\"", "vhdx",
     EditBytes([](Bytes& image) {
         // The two headers lie at 0x10000 and 0x20000, so taking the current one from their sum
         // gives the other: 0x30000 - 0x20000 = 0x10000. The version is at offset 66, and the
         // checksum is renewed so that the version is all that is unusual.
         ChangeVhdxHeader(image, 0x30000 - VhdxLayoutOf(image).currentHeader,
                          [](Bytes& bytes, size_t at) { bytes.at(at + 66) = 2; });
     })},
    {"VhdxFirstRegionTableDamaged", "qemu-img convert -O vhdx \"$RAW\" \"$OUT\"", "vhdx",
     EditBytes([](Bytes& image) { image.at(0x30000 + 4) ^= 1; })},
    // A log of its own identity but with no entry in it needs no replay.
    {"VhdxLogIdentityWithAnEmptyLog", "qemu-img convert -O vhdx \"$RAW\" \"$OUT\"", "vhdx",
     EditBytes([](Bytes& image) {
         // Both headers get the same change, so it does not matter which one is current. The byte
         // at 48 is in the log's identity, and the log itself is left as qemu-img wrote it, with
         // no entry of that identity.
         for (const size_t header : {size_t{0x10000}, size_t{0x20000}})
             ChangeVhdxHeader(image, header, [](Bytes& bytes, size_t at) { bytes.at(at + 48) = 0x42; });
     })},
    {"VmdkMonolithicSparse", "qemu-img convert -O vmdk \"$RAW\" \"$OUT\"", "vmdk"},
    {"VmdkSparseOverManyGrainTables",
     "cp \"$RAW\" big.raw && truncate -s 40M big.raw && qemu-io -f raw -c 'write -q -P 0x99 35M 65k' big.raw "
     "&& "
     "qemu-img convert -O vmdk big.raw \"$OUT\"",
     "vmdk"},
    {"VmdkTwoGbMaxExtentSparse",
     "qemu-img convert -O vmdk -o subformat=twoGbMaxExtentSparse \"$RAW\" \"$OUT\"", "vmdk"},
    {"VmdkSparseExtentsInOrder",
     "dd if=\"$RAW\" of=a.raw bs=512 count=2176 status=none && dd if=\"$RAW\" of=b.raw bs=512 skip=2176 "
     "status=none && "
     "qemu-img convert -O vmdk a.raw a.vmdk && qemu-img convert -O vmdk b.raw b.vmdk && "
     "printf '# Disk DescriptorFile\\nversion=1\\nCID=fffffffe\\nparentCID=ffffffff\\n"
     "createType=\"twoGbMaxExtentSparse\"\\n\\n# Extent description\\n"
     "RW 2176 SPARSE \"a.vmdk\"\\nRW 6016 SPARSE \"b.vmdk\"\\n' > \"$OUT\"",
     "vmdk"},
    {"VmdkOddSizeTwoGbMaxExtentSparse",
     "cp \"$RAW\" odd.raw && truncate -s 4195840 odd.raw && "
     "qemu-img convert -O vmdk -o subformat=twoGbMaxExtentSparse odd.raw \"$OUT\"",
     "vmdk"},
    {"VmdkOddSizeStreamOptimized",
     "cp \"$RAW\" odd.raw && truncate -s 4195840 odd.raw && "
     "qemu-img convert -O vmdk -o subformat=streamOptimized odd.raw \"$OUT\"",
     "vmdk"},
    {"VmdkStreamOptimized", "qemu-img convert -O vmdk -o subformat=streamOptimized \"$RAW\" \"$OUT\"",
     "vmdk"},
    {"VmdkStreamOptimizedDirectoryAtTheEnd",
     "qemu-img convert -O vmdk -o subformat=streamOptimized \"$RAW\" \"$OUT\"", "vmdk",
     EditBytes(MoveDirectoryToFooter)},
    {"VmdkMonolithicFlat", "qemu-img convert -O vmdk -o subformat=monolithicFlat \"$RAW\" \"$OUT\"", "vmdk"},
    {"VmdkTwoGbMaxExtentFlat", "qemu-img convert -O vmdk -o subformat=twoGbMaxExtentFlat \"$RAW\" \"$OUT\"",
     "vmdk"},
    {"VmdkFlatExtentByAbsoluteName",
     "mkdir elsewhere && qemu-img convert -O vmdk -o subformat=monolithicFlat \"$RAW\" elsewhere/d.vmdk && "
     "sed \"s|\\\"d-flat.vmdk\\\"|\\\"$PWD/elsewhere/d-flat.vmdk\\\"|\" elsewhere/d.vmdk > \"$OUT\" && "
     "grep -q \"FLAT \\\"/.*/elsewhere/d-flat.vmdk\\\"\" \"$OUT\"",
     "vmdk"},
    {"VmdkFlatExtentInAFolder",
     "mkdir sub && qemu-img convert -O vmdk -o subformat=monolithicFlat \"$RAW\" sub/d.vmdk && "
     "sed 's|\"d-flat.vmdk\"|\"sub/d-flat.vmdk\"|' sub/d.vmdk > \"$OUT\" && grep -q '\"sub/d-flat.vmdk\"' "
     "\"$OUT\"",
     "vmdk"},
    {"VmdkFlatExtentInALongFolder",
     "long=$(printf 'f%.0s' $(seq 200))/$(printf 'g%.0s' $(seq 200)) && mkdir -p \"$long\" && "
     "qemu-img convert -O vmdk -o subformat=monolithicFlat \"$RAW\" \"$long/d.vmdk\" && "
     "sed \"s|\\\"d-flat.vmdk\\\"|\\\"$long/d-flat.vmdk\\\"|\" \"$long/d.vmdk\" > \"$OUT\" && "
     "grep -q \"ggg/d-flat.vmdk\" \"$OUT\"",
     "vmdk"},
    {"VmdkFlatExtentsAtOffsets",
     "dd if=\"$RAW\" of=part.bin bs=512 skip=2048 count=4096 status=none && "
     "printf '# Disk "
     "DescriptorFile\\nversion=1\\nCID=fffffffe\\nparentCID=ffffffff\\ncreateType=\"monolithicFlat\"\\n"
     "\\n# Extent description\\nRW 6144 FLAT \"raw.img\" 2048\\nRW 4096 FLAT \"part.bin\" 0\\n' > \"$OUT\"",
     "vmdk"},
    {"VmdkZeroedGrainsOverAParent",
     "qemu-img convert -O vmdk \"$RAW\" base.vmdk && "
     "qemu-img create -q -f vmdk -o zeroed_grain=on -b base.vmdk -F vmdk \"$OUT\" && "
     "qemu-io -f vmdk -c 'write -q -z 0 64k' -c 'write -q -P 0x41 70k 3k' -c 'write -q -z 1M 1M' \"$OUT\"",
     "vmdk"},
    {"VmdkChainOfThree",
     "qemu-img convert -O vmdk \"$RAW\" base.vmdk && qemu-img create -q -f vmdk -b base.vmdk -F vmdk "
     "mid.vmdk && "
     "qemu-io -f vmdk -c 'write -q -P 0x33 1000k 8k' mid.vmdk && "
     "qemu-img create -q -f vmdk -b mid.vmdk -F vmdk \"$OUT\" && qemu-io -f vmdk -c 'write -q -P 0x44 1004k "
     "1k' \"$OUT\"",
     "vmdk"},
    // Descriptors as QEMU tells them: whatever the comment lines say, lines
    // of blanks among them, then the version line.
    {"VmdkDescriptorHeaderWithoutItsBlank",
     "qemu-img convert -O vmdk -o subformat=monolithicFlat \"$RAW\" \"$OUT\" && sed -i 's/^# Disk "
     "DescriptorFile/#Disk DescriptorFile/' \"$OUT\" && head -1 \"$OUT\" | grep -qx '#Disk DescriptorFile'",
     "vmdk"},
    {"VmdkDescriptorHeaderInAnotherCase",
     "qemu-img convert -O vmdk -o subformat=monolithicFlat \"$RAW\" \"$OUT\" && sed -i 's/^# Disk "
     "DescriptorFile/#  disk   descriptorFILE /' \"$OUT\"",
     "vmdk"},
    {"VmdkDescriptorCommentAndBlanksFirst",
     "qemu-img convert -O vmdk -o subformat=monolithicFlat \"$RAW\" \"$OUT\" && sed -i '1i # made by hand\\n "
     "   "
     "' \"$OUT\" && head -2 \"$OUT\" | tail -1 | grep -qx '    '",
     "vmdk"},
    {"VmdkDescriptorWithoutItsHeader",
     "qemu-img convert -O vmdk -o subformat=monolithicFlat \"$RAW\" \"$OUT\" && sed -i '/^# Disk "
     "DescriptorFile/d' \"$OUT\" && head -1 \"$OUT\" | grep -q '^version=1$'",
     "vmdk"},
    {"VmdkDescriptorWithLinesEndingInCrLf",
     "qemu-img convert -O vmdk -o subformat=monolithicFlat \"$RAW\" \"$OUT\" && sed -i 's/$/\\r/' \"$OUT\" "
     "&& "
     "head -1 \"$OUT\" | od -c | grep -q '\\\\r'",
     "vmdk"},
    {"VmdkDescriptorOfVersion2",
     "qemu-img convert -O vmdk -o subformat=monolithicFlat \"$RAW\" \"$OUT\" && sed -i "
     "'s/^version=1$/version=2/' "
     "\"$OUT\" && grep -q '^version=2$' \"$OUT\"",
     "vmdk"},
    // Text that holds no extent line is no descriptor: raw, as QEMU reads it.
    {"TextWithoutAnExtentLine",
     "yes 'notes on the disk, RW 8192 is no extent line' | head -c 4096 > \"$OUT\"", "raw"},
    {"VdiDynamic", "qemu-img convert -O vdi \"$RAW\" \"$OUT\"", "vdi"},
    {"VdiStatic", "qemu-img convert -O vdi -o static=on \"$RAW\" \"$OUT\"", "vdi"},
    {"VdiOddSize",
     "cp \"$RAW\" odd.raw && truncate -s 4195840 odd.raw && qemu-img convert -O vdi odd.raw \"$OUT\"", "vdi"},
    // A size 256 bytes short of whole sectors: the last part-sector is read whole.
    {"VdiSizeNotWholeSectors",
     "qemu-img convert -O vdi \"$RAW\" \"$OUT\" && perl -e 'print pack(\"Q<\", shift)' $(($(stat -c %s "
     "\"$RAW\") - 256)) | dd of=\"$OUT\" bs=1 seek=368 conv=notrunc status=none",
     "vdi"},
    {"VdiWrittenInPlace",
     "qemu-img create -q -f vdi \"$OUT\" 4M && qemu-io -f vdi -c 'write -q -P 0x61 3M 4k' -c 'write -q -P "
     "0x62 "
     "0 1k' -c 'write -q -P 0x63 1500k 1M' \"$OUT\"",
     "vdi"},
    {"Qcow2OverAVdiBase",
     "qemu-img convert -O vdi \"$RAW\" base.vdi && qemu-img create -q -f qcow2 -b base.vdi -F vdi \"$OUT\" "
     "&& "
     "qemu-io -f qcow2 -c 'write -q -P 0x24 1M 4k' \"$OUT\"",
     "qcow"},
    {"Qed", "qemu-img convert -O qed \"$RAW\" \"$OUT\"", "qed"},
    {"QedClusters4KTablesOf2", "qemu-img convert -O qed -o cluster_size=4k,table_size=2 \"$RAW\" \"$OUT\"",
     "qed"},
    {"QedOverManyL2Tables",
     "cp \"$RAW\" big.raw && truncate -s 40M big.raw && qemu-io -f raw -c 'write -q -P 0x99 35M 65k' big.raw "
     "&& "
     "qemu-img convert -O qed -o cluster_size=4k,table_size=2 big.raw \"$OUT\"",
     "qed"},
    {"QedClusters1MTablesOf16", "qemu-img convert -O qed -o cluster_size=1M,table_size=16 \"$RAW\" \"$OUT\"",
     "qed"},
    {"QedOddSize",
     "cp \"$RAW\" odd.raw && truncate -s 4195840 odd.raw && qemu-img convert -O qed odd.raw \"$OUT\"", "qed"},
    {"QedZeroClusters",
     "qemu-img convert -O qed \"$RAW\" \"$OUT\" && qemu-io -f qed -c 'write -q -z 1088k 64k' -c 'write -q -z "
     "2M "
     "128k' \"$OUT\"",
     "qed"},
    {"QedOverARawBase",
     "cp \"$RAW\" base.raw && qemu-img create -q -f qed -b base.raw -F raw \"$OUT\" && qemu-io -f qed -c "
     "'write -q -P 0x22 1M 512' -c 'write -q -z 1088k 64k' \"$OUT\"",
     "qed"},
    {"QedOverARawBaseThatLooksLikeQcow2",
     "qemu-img convert -O qcow2 \"$RAW\" base.raw && qemu-img create -q -f qed -b base.raw -F raw \"$OUT\" "
     "4M",
     "qed"},
    {"QedOverAQcow2BaseToldByContent",
     "qemu-img convert -O qcow2 \"$RAW\" base.qcow2 && qemu-img create -q -f qed -b base.qcow2 -F qcow2 "
     "\"$OUT\" "
     "&& qemu-io -f qed -c 'write -q -P 0x23 3M 8k' \"$OUT\"",
     "qed"},
    {"QedOverAQedBase",
     "qemu-img convert -O qed \"$RAW\" base.qed && qemu-img create -q -f qed -b base.qed -F qed \"$OUT\" && "
     "qemu-io -f qed -c 'write -q -P 0x25 1100k 3k' -c 'write -q -z 0 64k' \"$OUT\"",
     "qed"},
    {"QedOverAShorterRawBase",
     "head -c 1536k \"$RAW\" > base.raw && qemu-img create -q -f qed -b base.raw -F raw \"$OUT\" 4M && "
     "qemu-io -f qed -c 'write -q -P 0x33 3M 4k' \"$OUT\"",
     "qed"},
    // Left needing a check, as a writer that stopped leaves it: read as it is.
    {"QedNeedingACheck", "qemu-img convert -O qed \"$RAW\" \"$OUT\"", "qed",
     EditBytes([](Bytes& image) { image[16] |= 2; })},
    {"Qcow2OverAQedBase",
     "qemu-img convert -O qed \"$RAW\" base.qed && qemu-img create -q -f qcow2 -b base.qed -F qed \"$OUT\"",
     "qcow"},
};

// The raw disk every row starts from.
void MakeRawDisk(const fs::path& raw) {
    // A disk of 4 MiB with one partition from sector 2048, which is 1 MiB. The patterned ranges
    // written next lie inside that partition, and one of them is the last 1 KiB of the disk, so a
    // reader that loses the tail is caught.
    MakeHardDisk(raw, 4, "start=2048, type=6, bootable\n");
    ASSERT_TRUE(
        Shell("qemu-io -f raw -c 'write -q -P 0x5a 1088k 192k' -c 'write -q -P 0xc3 3m 4k' -c "
              "'write -q -P 0x7e 4095k 1k' '" +
              raw.string() + "'"));
    // 64 KiB of random bytes at 600 * 4 KiB = 2400 KiB, which compression cannot make smaller.
    // conv=notrunc keeps the rest of the disk. The bytes differ from run to run, so an image can
    // be compared only with a reference from the same run.
    ASSERT_TRUE(Shell("head -c 65536 /dev/urandom | dd of='" + raw.string() +
                      "' bs=4k seek=600 conv=notrunc status=none"));
}

// A file an open's observer was told of.
struct Observed {
    // Files are matched by this and not by path, so a file reached through another name still
    // counts as the same one.
    vpc::FileIdentity identity;
    vpc::DiskFileRole role;
    fs::path path;
};

// Each test gets a folder of its own that holds the raw disk, the image and all it refers to. Make
// fills it, and Open then opens the image by its fixed name.
class ImageCase : public testing::Test {
protected:
    // Makes the row's image in a fresh folder and its reference.
    void Make(const char* recipe, const Edit& edit, bool withReference = true) {
        // The order is fixed: raw disk, recipe, reference, edit. Tests with several rows call this
        // again in the same folder, so files left by an earlier call are still there unless they
        // are overwritten or removed.
        ASSERT_NO_FATAL_FAILURE(MakeRawDisk(folder_ / "raw.img"));
        // The variables are set in the shell that runs the recipe, and the parentheses keep a cd
        // or a variable of the recipe from reaching further. RAW and OUT are relative, so the
        // recipe depends on being run in the folder.
        ASSERT_TRUE(
            Shell("cd '" + folder_.Path().string() + "' && RAW=raw.img OUT=disk.image && (" + recipe + ")"));
        // Left out where the image is expected to be refused, since nothing is read of it then,
        // and qemu-img might have no way to convert it.
        if (withReference) {
            // Taken from the image before any edit. It is therefore what the undamaged disk holds,
            // and a damaged image is judged by that.
            ASSERT_TRUE(Shell("cd '" + folder_.Path().string() +
                              "' && qemu-img convert -O raw disk.image reference.raw"));
            reference_ = ReadBytes(folder_ / "reference.raw");
        }
        // An Edit is a std::function, and a row without one has it empty. Calling an empty one
        // throws, hence the test.
        if (edit) edit(folder_ / "disk.image");
    }

    // Opens the image, noting each file its observer is told of.
    vpc::OpenedImage Open() {
        // No format is named, so the image is told by its content. The tests that name a format
        // call OpenDiskImage themselves and have no observer.
        return vpc::OpenDiskImage(folder_ / "disk.image", std::nullopt,
                                  [this](int descriptor, const struct stat& status, const fs::path& path,
                                         vpc::DiskFileRole role) -> vpc::Refusable<void> {
                                      // The descriptor is asked again and its inode compared with
                                      // the status that came along. This shows that the observer
                                      // is given the open file itself and the status that belongs
                                      // to it.
                                      struct stat open {};
                                      EXPECT_EQ(fstat(descriptor, &open), 0) << path;
                                      EXPECT_EQ(open.st_ino, status.st_ino) << path;
                                      // Entries are added in the order of opening and never
                                      // cleared, which is why the check that the image comes first
                                      // needs a case that has opened once.
                                      observed_.push_back({vpc::IdentityOf(status), role, path});
                                      // An empty result lets the opening go on. The observer could
                                      // refuse a file here, but these tests never do.
                                      return {};
                                  });
    }

    TempDir folder_;
    // What the disk must read as. Tests adjust it after Make where the image differs from
    // qemu-img's view: a fixed VHD's footer is cut off, and a child's own sectors are put over the
    // parent's.
    Bytes reference_;
    std::vector<Observed> observed_;
};

// The observer was told of every file the disk is made of, and of nothing
// else: the image first, as the image, then each file it names.
void ExpectEveryFileObserved(const vpc::DiskImage& image, const std::vector<Observed>& observed) {
    // The checks below use the first entry, so an empty list has to end the function here.
    ASSERT_FALSE(observed.empty());
    EXPECT_EQ(observed.front().role, vpc::DiskFileRole::Image);
    EXPECT_EQ(observed.front().path.filename(), "disk.image");
    for (size_t index = 1; index < observed.size(); ++index)
        EXPECT_EQ(observed[index].role, vpc::DiskFileRole::Part) << observed[index].path;
    // Both directions are needed. This loop finds a file that was opened behind the observer's
    // back, and the next one finds a file that was reported but is missing from the list the image
    // gives.
    for (const vpc::FileIdentity& file : image.Files())
        EXPECT_TRUE(std::any_of(observed.begin(), observed.end(),
                                [&](const auto& seen) { return vpc::SameFile(seen.identity, file); }))
            << "a file of the disk (inode " << file.inode << ") was opened unobserved";
    for (const auto& seen : observed)
        EXPECT_TRUE(
            std::any_of(image.Files().begin(), image.Files().end(),
                        [&](const vpc::FileIdentity& file) { return vpc::SameFile(seen.identity, file); }))
            << seen.path << " was observed but is not a file of the disk";
}

// Reads the whole disk in runs of `count` sectors (a count that crosses
// cluster boundaries at changing places), and a few sectors alone.
void ExpectReadsLikeTheReference(vpc::DiskImage& image, const Bytes& reference) {
    // Fatal, because the loops take their bounds from the reference. With a different size they
    // would compare the wrong sectors or stop short.
    ASSERT_EQ(image.Size(), reference.size());
    // One less than the 128 sectors of a 64 KiB cluster. The first run covers sectors 0 to 126,
    // the second 127 to 253 and crosses at 128, the third 254 to 380 and crosses at 256, so the
    // crossing falls one sector later in each run.
    constexpr uint64_t Count = 127;
    Bytes run(Count * Sector);
    for (uint64_t first = 0; first * Sector < reference.size(); first += Count) {
        // The last run is cut to what is left. Of 8192 sectors, 64 runs take 8128, and the last
        // one reads 64.
        const uint64_t sectors = std::min<uint64_t>(Count, reference.size() / Sector - first);
        // Must succeed as a whole: a run that reaches over an unallocated cluster, a zero cluster
        // and a parent's data is still one read.
        ASSERT_EQ(image.Read(first * Sector, run.data(), uint32_t(sectors * Sector)), TransferResult::Done)
            << "sectors from " << first;
        ASSERT_TRUE(std::equal(run.begin(), run.begin() + long(sectors * Sector),
                               reference.begin() + long(first * Sector)))
            << "sectors from " << first << " differ from the reference";
    }
    // The first sector, the first two of the partition and the last one. A read of a single sector
    // takes its place inside a cluster from the offset alone, where a long run could hide a
    // mistake in its first step.
    for (const uint64_t sector :
         {uint64_t{0}, uint64_t{2048}, uint64_t{2049}, reference.size() / Sector - 1}) {
        // Some disks are smaller than these places: the row that is text of 4096 bytes has just
        // eight sectors.
        if (sector * Sector >= reference.size()) continue;
        ASSERT_EQ(image.Read(sector * Sector, run.data(), Sector), TransferResult::Done)
            << "sector " << sector;
        EXPECT_TRUE(std::equal(run.begin(), run.begin() + Sector, reference.begin() + long(sector * Sector)))
            << "sector " << sector;
    }
    // A read that starts exactly at the end must be told apart from one that the image cannot
    // serve, since the damaged images count the latter.
    EXPECT_EQ(image.Read(reference.size(), run.data(), Sector), TransferResult::PastTheEnd);
}

class ImageMatrix : public ImageCase, public testing::WithParamInterface<ImageRow> {};

// The whole check of a good image: it opens, it is taken for the right format, its sectors equal
// the reference, and the files it is made of were all reported to the observer.
TEST_P(ImageMatrix, ReadsEverySectorAsTheReferenceDoes) {
    ASSERT_NO_FATAL_FAILURE(Make(GetParam().recipe, GetParam().edit));
    const vpc::OpenedImage opened = Open();
    ASSERT_FALSE(opened.Refused()) << opened.Why();
    // Checked on its own because a format taken for raw could still open, and would fail later
    // with a less telling message.
    EXPECT_EQ(vpc::FormatName(opened.Value()->Format()), GetParam().format);
    // qemu-img sizes a fixed VHD by its file, so its copy ends with the
    // footer as one more sector; the disk is the size the footer says.
    if (GetParam().format == std::string("vhd") && reference_.size() == opened.Value()->Size() + Sector &&
        std::equal(reference_.end() - Sector, reference_.end() - Sector + 8, "conectix"))
        reference_.resize(reference_.size() - Sector);
    ASSERT_NO_FATAL_FAILURE(ExpectReadsLikeTheReference(*opened.Value(), reference_));
    ExpectEveryFileObserved(*opened.Value(), observed_);
}

// The row's name becomes part of the test's name, so it has to be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(QemuImg, ImageMatrix, testing::ValuesIn(ImageRows),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Damaged and unusual images ---

struct DamagedRow {
    // Must be unique and fit for a test name, as with ImageRow. It is also what the test over the
    // damaged VHD rows prints for the row it is at.
    const char* name;
    const char* recipe;
    // Null for a recipe that already makes an image to be refused, such as an encrypted one.
    Edit edit;
    // What the refusal says; null when the image opens and a read of what
    // it does not hold fails instead.
    const char* refusal;
};

void PrintTo(const DamagedRow& row, std::ostream* out) { *out << row.name; }

// Short names for recipes that many rows share. The image is made whole and good by them, and the
// row's edit alone decides what is wrong with it.
constexpr const char* Qcow2 = "qemu-img convert -O qcow2 \"$RAW\" \"$OUT\"";
constexpr const char* Qcow2Compressed = "qemu-img convert -c -O qcow2 \"$RAW\" \"$OUT\"";
constexpr const char* Qcow2V2 = "qemu-img convert -O qcow2 -o compat=0.10 \"$RAW\" \"$OUT\"";
constexpr const char* Qcow1 = "qemu-img convert -O qcow \"$RAW\" \"$OUT\"";
constexpr const char* Qcow1Compressed = Qcow1CompressedRecipe;
// The 64 KiB written at the start give the child an L2 table and clusters of its own. A fresh
// child over a base would have neither, and then there would be no entry for an edit to aim at.
constexpr const char* Qcow1OverRaw =
    "cp \"$RAW\" base.raw && qemu-img create -q -f qcow -b base.raw -F raw \"$OUT\" && "
    "qemu-io -f qcow -c 'write -q -P 0x22 0 64k' \"$OUT\"";
// The data file is named relative to the image and lies beside it as disk.data, which is the name
// the edits remove, cut or replace.
constexpr const char* DataFile = "qemu-img convert -O qcow2 -o data_file=disk.data \"$RAW\" \"$OUT\"";
constexpr const char* ExtendedL2Image = "qemu-img convert -O qcow2 -o extended_l2=on \"$RAW\" \"$OUT\"";
// No write follows, so the child has no data of its own. That does for rows that damage the
// backing name or the base, which are refused when the image is opened.
constexpr const char* OverRaw =
    "cp \"$RAW\" base.raw && qemu-img create -q -f qcow2 -b base.raw -F raw \"$OUT\"";

constexpr const char* Vmdk = "qemu-img convert -O vmdk \"$RAW\" \"$OUT\"";
constexpr const char* VmdkStream = "qemu-img convert -O vmdk -o subformat=streamOptimized \"$RAW\" \"$OUT\"";
// The descriptor alone is the image, and its one extent is a flat file in a folder. The sed puts
// the folder into the name the descriptor gives.
constexpr const char* VmdkFlatInAFolder =
    "mkdir sub && qemu-img convert -O vmdk -o subformat=monolithicFlat \"$RAW\" sub/d.vmdk && "
    "sed 's|\"d-flat.vmdk\"|\"sub/d-flat.vmdk\"|' sub/d.vmdk > \"$OUT\"";
constexpr const char* VmdkOverAParent =
    "qemu-img convert -O vmdk \"$RAW\" base.vmdk && qemu-img create -q -f vmdk -b base.vmdk -F vmdk \"$OUT\"";

// A VMDK header field set to `value`.
Edit VmdkHeader(size_t at, size_t width, uint64_t value) {
    // Writes a little-endian field at a fixed offset and knows nothing of VMDK beyond that. The
    // VDI and QED rows use it too, as their headers have the same byte order.
    return EditBytes([=](Bytes& image) { PutLittle(image, at, width, value); });
}

// The first compressed grain of a stream-optimised disk (disk sector 0), at its marker.
size_t FirstCompressedGrain(const Bytes& image) {
    // The grain entry points at the marker and not at the data: eight bytes of sector number, four
    // of length, and then the stream from byte 12.
    return size_t(GetLittle(image, VmdkGrainEntry(image, 0), 4) * Sector);
}

// A VMDK stream-optimised disk's grain 0 changed by `change`, given the
// grain's marker's place and its stream's length.
Edit ChangeGrainZero(std::function<void(Bytes& image, size_t marker, size_t length)> change) {
    // Finds the marker and the length before the change, so that a row can aim at a part of the
    // stream: its middle, its last byte or the stated length.
    return EditBytes([change](Bytes& image) {
        const size_t marker = FirstCompressedGrain(image);
        change(image, marker, size_t(GetLittle(image, marker + 8, 4)));
    });
}

Edit CutBy(uint64_t bytes) {
    // The file must be longer than the cut, or the subtraction wraps around. What is removed is
    // whatever the writer put last, and the rows that use this rely on that being data or a
    // footer.
    return [bytes](const fs::path& image) { fs::resize_file(image, fs::file_size(image) - bytes); };
}

Edit Then(std::string command) {
    // The command runs in the case's folder like a recipe, but with OUT alone set. It comes after
    // the reference was made, so it can remove or replace a file the disk needs.
    return [command](const fs::path& image) {
        ASSERT_TRUE(
            test::Shell("cd '" + image.parent_path().string() + "' && OUT=disk.image && (" + command + ")"));
    };
}

// One test picks its rows by comparing their recipe pointer with this constant. A row that spelled
// the same command out again would not be found by it.
constexpr const char* VhdDynamic = "qemu-img convert -O vpc \"$RAW\" \"$OUT\"";
constexpr const char* Vdi = "qemu-img convert -O vdi \"$RAW\" \"$OUT\"";
constexpr const char* VdiStatic = "qemu-img convert -O vdi -o static=on \"$RAW\" \"$OUT\"";
constexpr const char* Qed = "qemu-img convert -O qed \"$RAW\" \"$OUT\"";
constexpr const char* QedOverRaw =
    "cp \"$RAW\" base.raw && qemu-img create -q -f qed -b base.raw -F raw \"$OUT\"";
constexpr const char* Vhdx = "qemu-img convert -O vhdx \"$RAW\" \"$OUT\"";
constexpr const char* Vhdx1M = "qemu-img convert -O vhdx -o block_size=1M \"$RAW\" \"$OUT\"";
// The made VHDX as the parent p0.vhdx of a differencing VHDX in its place, then `after` run in the folder.
Edit VhdxDifferencingThen(std::string after) {
    return [after](const fs::path& image) {
        // The same start as VhdxDifferencingOver, and then a command that can take the parent away
        // or put another file in its place. The child has already recorded which parent it was
        // made from.
        const fs::path parent = image.parent_path() / "p0.vhdx";
        fs::rename(image, parent);
        ASSERT_NO_FATAL_FAILURE(MakeDifferencingVhdx(image, parent));
        ASSERT_TRUE(test::Shell("cd '" + image.parent_path().string() + "' && (" + after + ")"));
    };
}

// A log entry of the header's log identity, whole by its CRC-32C, at the start of the log.
void AddVhdxLogEntry(Bytes& image) {
    // Both headers get the log's identity so that the current one has it whichever it is. The
    // entry further down carries the same byte, and that match is what makes it an entry of this
    // log and not a leftover.
    for (const size_t header : {size_t{0x10000}, size_t{0x20000}})
        ChangeVhdxHeader(image, header, [](Bytes& bytes, size_t at) { bytes.at(at + 48) = 0x42; });
    // The log's offset is in the header at 72. The header's change above does not move it.
    const size_t log = size_t(GetLittle(image, VhdxLayoutOf(image).currentHeader + 72, 8));
    // Cleared before the fields are set, so that nothing of the old log counts as part of the
    // entry. The 4096 bytes are the length the entry states.
    std::fill_n(image.begin() + long(log), 4096, uint8_t{0});
    std::copy_n("loge", 4, image.begin() + long(log));
    PutLittle(image, log + 8, 4, 4096);  // its length
    PutLittle(image, log + 16, 8, 1);    // its sequence number
    // Has to equal the byte written into the headers. With another identity the log would count as
    // empty, as in the row VhdxLogIdentityWithAnEmptyLog, and the image would open.
    image.at(log + 32) = 0x42;           // the log's identity
    PutLittle(image, log + 56, 8, image.size());
    // Last, since it covers all the fields above. An entry with a wrong checksum would not count
    // as one to replay.
    SetVhdxChecksum(image, log, 4096);
}

// The made VHD as the parent p0.vhd of a differencing VHD in its place
// that names it `parentName` (p0.vhd when empty), then `after` run in the folder.
Edit DifferencingThen(std::string after, std::string parentName = "") {
    return [after, parentName](const fs::path& image) {
        // The child is made from a good parent and the command damages things afterwards, so the
        // refusal comes from opening the image and not from making it. A parentName of disk.image
        // makes the child name itself.
        const fs::path parent = image.parent_path() / "p0.vhd";
        fs::rename(image, parent);
        ASSERT_NO_FATAL_FAILURE(MakeDifferencingVhd(image, parent, parentName));
        ASSERT_TRUE(test::Shell("cd '" + image.parent_path().string() + "' && (" + after + ")"));
    };
}

// Each row damages one thing. A row with a refusal must be turned away at opening with that text
// in the message. A row with null must open, fail at least one read, and give right data in the
// others.
const DamagedRow DamagedRows[] = {
    {"CutInsideADataCluster", Qcow2, CutBy(1000), nullptr},
    {"CutInsideACompressedCluster", Qcow2Compressed, EditBytes([](Bytes& image) {
         // Cut a few bytes into the compressed stream that lies last in the file.
         const Qcow2Map map = MapOf(image);
         // The flag bits are masked off as in MapOf. The loop then looks through this one table
         // and counts its entries by eight bytes, which holds because the recipe does not ask for
         // extended entries.
         const uint64_t table = Get(image, map.firstL1Entry, 8) & 0x00FFFFFFFFFFFE00;
         uint64_t last = 0;
         for (size_t entry = 0; entry < map.clusterSize / 8; ++entry) {
             const uint64_t value = Get(image, size_t(table) + 8 * entry, 8);
             // With 64 KiB clusters the low 54 bits are the stream's offset and the sector count
             // begins above them. The largest offset belongs to the stream that lies last in the
             // file.
             if ((value >> 62 & 1) != 0) last = std::max(last, value & ((uint64_t{1} << 54) - 1));
         }
         ASSERT_NE(last, 0u) << "no compressed cluster";
         // Eight bytes of that stream remain. The entry is untouched, so the cluster still looks
         // present and the fault shows when its data is read.
         image.resize(size_t(last) + 8);
     }),
     nullptr},
    {"L2EntryPastTheEnd", Qcow2, EditBytes([](Bytes& image) {
         // Bit 63 is the flag a normal entry has and 2^40 a place 1 TiB into the file. That offset
         // is a multiple of the cluster size, so the end of the file is the one rule it breaks.
         Put(image, MapOf(image).firstL2Entry, 8, uint64_t{1} << 63 | uint64_t{1} << 40);
     }),
     nullptr},
    {"L2TablePastTheEnd", Qcow2, EditBytes([](Bytes& image) {
         // The same value one level up: here the whole table is out of reach, so all the sectors
         // it maps have to fail and not just one cluster.
         Put(image, MapOf(image).firstL1Entry, 8, uint64_t{1} << 63 | uint64_t{1} << 40);
     }),
     nullptr},
    {"L2TableUnaligned", Qcow2, EditBytes([](Bytes& image) {
         const size_t at = MapOf(image).firstL1Entry;
         // The table's offset stays inside the file but is no longer a multiple of 65536. Rounding
         // it down would read the right table, and using it as it is would shift the entries by
         // 64. Either would be wrong.
         Put(image, at, 8, Get(image, at, 8) + 512);
     }),
     nullptr},
    {"CompressedClusterPastTheEnd", Qcow2Compressed, EditBytes([](Bytes& image) {
         const size_t at = MapOf(image).firstL2Entry;
         // Keeps the flag and the sector count above bit 54 and replaces the offset by one 8 bytes
         // beyond the end of the file.
         Put(image, at, 8, (Get(image, at, 8) & ~((uint64_t{1} << 54) - 1)) | (image.size() + 8));
     }),
     nullptr},
    {"CompressedClusterNotDeflate", Qcow2Compressed, EditBytes([](Bytes& image) {
         const uint64_t entry = Get(image, MapOf(image).firstL2Entry, 8);
         const size_t data = size_t(entry & ((uint64_t{1} << 54) - 1));
         // The first byte of ones has the block type 3, which deflate reserves, so the stream is
         // invalid from its first three bits and no data comes out of it.
         std::fill_n(image.begin() + long(data), 16, uint8_t{0xFF});
     }),
     nullptr},
    {"CompressedClusterWithoutItsStreamEnd", Qcow2Compressed,
     RecompressFirstCluster([](const Bytes& cluster) { return Deflated(cluster, Z_SYNC_FLUSH); }), nullptr},
    {"CompressedClusterLongerThanACluster", Qcow2Compressed, RecompressFirstCluster([](const Bytes& cluster) {
         Bytes longer = cluster;
         // One sector more than a cluster. The first 65536 bytes it unpacks to are right, so a
         // reader that stopped when its buffer was full would give good data from a stream that is
         // not a cluster.
         longer.resize(cluster.size() + Sector, 0x5A);
         return Deflated(longer, Z_FINISH);
     }),
     nullptr},
    {"CompressedClusterShorterThanACluster", Qcow2Compressed,
     RecompressFirstCluster([](const Bytes& cluster) {
         // One sector less than a cluster. The stream is whole and ends properly, so the length of
         // what comes out is the one sign that something is missing.
         return Deflated(Bytes(cluster.begin(), cluster.end() - long(Sector)), Z_FINISH);
     }),
     nullptr},
    {"CompressedClusterCutBeforeItsStreamEnds", Qcow2Compressed,
     RecompressFirstCluster([](const Bytes& cluster) {
         Bytes stream = Deflated(cluster, Z_FINISH);
         // The last two bytes of a finished stream are dropped, and as the stream is the last
         // thing in the file, the file ends there too. A reader must not take the data it has got
         // so far for the full cluster.
         stream.resize(stream.size() - 2);
         return stream;
     }),
     nullptr},
    {"ReservedBitInAnL2Entry", Qcow2, EditBytes([](Bytes& image) {
         const size_t at = MapOf(image).firstL2Entry;
         // Bit 56 lies just above the offset's bits 9 to 55, so the place the entry gives stays
         // right. The read has to fail because of the bit alone.
         Put(image, at, 8, Get(image, at, 8) | uint64_t{1} << 56);
     }),
     nullptr},
    {"ZeroFlagInVersion2", Qcow2V2, EditBytes([](Bytes& image) {
         const size_t at = MapOf(image).firstL2Entry;
         // In version 3 the lowest bit means that the cluster reads as zeros. Version 2 has no
         // such flag, so the entry must neither give zeros nor be read as if the bit were not
         // there.
         Put(image, at, 8, Get(image, at, 8) | 1);
     }),
     nullptr},
    {"L1TablePastTheEnd", Qcow2, EditBytes([](Bytes& image) { Put(image, 40, 8, uint64_t{1} << 40); }),
     "its L1 table lies outside the file"},
    {"L1TableTooSmall", Qcow2, EditBytes([](Bytes& image) { Put(image, 24, 8, uint64_t{1} << 40); }),
     "its L1 table is too small"},
    {"HeaderCutShort", Qcow2, EditBytes([](Bytes& image) { image.resize(90); }), "its header is cut short"},
    {"ClusterBitsOutOfBounds", Qcow2, EditBytes([](Bytes& image) { Put(image, 20, 4, 30); }),
     "clusters of 2^30 bytes"},
    {"Version4", Qcow2, EditBytes([](Bytes& image) { Put(image, 4, 4, 4); }), "is of version 4"},
    {"UnknownIncompatibleFeature", Qcow2, EditBytes([](Bytes& image) { image[79] |= 0x20; }),
     "needs incompatible feature 5"},
    {"MarkedCorrupt", Qcow2, EditBytes([](Bytes& image) { image[79] |= 2; }), "marked as corrupt"},
    // The tables a read never uses are still bounded as QEMU bounds them when it opens the image.
    {"RefcountTableOffACluster", Qcow2,
     EditBytes([](Bytes& image) { Put(image, 48, 8, Get(image, 48, 8) + 512); }),
     "its refcount table is out of bounds"},
    {"RefcountTableOfNoCluster", Qcow2, EditBytes([](Bytes& image) { Put(image, 56, 4, 0); }),
     "its refcount table is out of bounds"},
    {"RefcountTableOver8MiB", Qcow2, EditBytes([](Bytes& image) { Put(image, 56, 4, 129); }),
     "its refcount table is out of bounds"},
    {"RefcountTablePastTheLargestOffset", Qcow2,
     EditBytes([](Bytes& image) { Put(image, 48, 8, uint64_t{0x7FFFFFFFFFFF0000}); }),
     "its refcount table is out of bounds"},
    {"RefcountsWiderThan64Bits", Qcow2, EditBytes([](Bytes& image) { Put(image, 96, 4, 7); }),
     "its refcounts of 2^7 bits are out of bounds"},
    {"SnapshotTableOver65536", Qcow2, EditBytes([](Bytes& image) { Put(image, 60, 4, 0x80000000); }),
     "its snapshot table is out of bounds"},
    {"SnapshotTableOffACluster", Qcow2, EditBytes([](Bytes& image) { Put(image, 64, 8, 0x10200); }),
     "its snapshot table is out of bounds"},
    {"ExternalDataFileMissing", DataFile, Then("rm disk.data"),
     "its external data file cannot be used: cannot open 'disk.data'"},
    {"ExternalDataFileAFifo", DataFile, Then("rm disk.data && mkfifo disk.data"),
     "neither a regular file nor a block device"},
    {"ExternalDataFileUnnamed", DataFile, ForgetExtension(0x44415441), "does not name it"},
    {"ExternalDataFileCutShort", DataFile, Then("truncate -s 1M disk.data"), nullptr},
    {"ExternalDataClusterAtAnotherOffset", DataFile, EditBytes([](Bytes& image) {
         const Qcow2Map map = MapOf(image);
         // One cluster further on: still aligned and, for most disks, still inside the data file.
         // But data in an external file lies at the same offset as on the disk, and this entry now
         // says otherwise.
         Put(image, map.firstL2Entry, 8, Get(image, map.firstL2Entry, 8) + map.clusterSize);
     }),
     nullptr},
    {"ExternalDataFileWithACompressedCluster", DataFile, EditBytes([](Bytes& image) {
         const size_t at = MapOf(image).firstL2Entry;
         // Bit 62 makes the entry a compressed one, which an external data file cannot hold.
         Put(image, at, 8, Get(image, at, 8) | uint64_t{1} << 62);
     }),
     nullptr},
    {"ExtendedL2SubclusterAllocatedAndZero", ExtendedL2Image, EditBytes([](Bytes& image) {
         const size_t at = MapOf(image).firstL2Entry + 8;
         // The low 32 bits say which subclusters are allocated and the high 32 which are zeros.
         // Copying the low half up makes each allocated one both: 0x0000000F becomes
         // 0x0000000F0000000F.
         Put(image, at, 8, Get(image, at, 8) | (Get(image, at, 8) & 0xFFFFFFFF) << 32);
     }),
     nullptr},
    {"ExtendedL2ZeroFlagSet", ExtendedL2Image, EditBytes([](Bytes& image) {
         const size_t at = MapOf(image).firstL2Entry;
         // With extended entries zeros are told by the bitmap, and bit 0 of the entry itself is
         // reserved. The same bit is valid in a plain version 3 image.
         Put(image, at, 8, Get(image, at, 8) | 1);
     }),
     nullptr},
    {"ExtendedL2AllocatedSubclustersWithoutAPlace", ExtendedL2Image, EditBytes([](Bytes& image) {
         const size_t at = MapOf(image).firstL2Entry;
         // Just the first half of the entry is cleared. The bitmap in the second half still says
         // that subclusters are allocated, while there is no offset left to read them from.
         Put(image, at, 8, 0);
     }),
     nullptr},
    {"ExtendedL2OnClustersOf8K", "qemu-img convert -O qcow2 -o cluster_size=8k \"$RAW\" \"$OUT\"",
     EditBytes([](Bytes& image) { image.at(79) |= 0x10; }), "clusters of fewer than 16 KiB"},
    {"ZstdFrameNotZstd", ZstdCompressed, EditBytes([](Bytes& image) {
         const uint64_t entry = Get(image, MapOf(image).firstL2Entry, 8);
         const size_t data = size_t(entry & ((uint64_t{1} << 54) - 1));
         // Sixteen bytes cover the magic number a zstd frame begins with, so what stands there is
         // no frame at all.
         std::fill_n(image.begin() + long(data), 16, uint8_t{0xFF});
     }),
     nullptr},
    {"ZstdFrameChecksumChanged", ZstdCompressed, RecompressFirstCluster([](const Bytes& cluster) {
         Bytes frames = ZstdFrames(cluster, true);
         // With the checksum on, a frame ends with it, so the last byte belongs to it and not to
         // the data. The data unpacks correctly, and only comparing the checksum shows the change.
         frames.back() ^= 0x01;
         return frames;
     }),
     nullptr},
    {"ZstdFrameLongerThanACluster", ZstdCompressed, RecompressFirstCluster([](const Bytes& cluster) {
         Bytes longer = cluster;
         longer.resize(cluster.size() + Sector, 0x5A);
         return ZstdFrames(longer, false);
     }),
     nullptr},
    {"ZstdFrameCutBeforeItsEnd", ZstdCompressed, RecompressFirstCluster([](const Bytes& cluster) {
         Bytes frames = ZstdFrames(cluster, true);
         // Removes two of the checksum's four bytes. All the data is there, but the frame has not
         // ended.
         frames.resize(frames.size() - 2);
         return frames;
     }),
     nullptr},
    {"ZstdFramesShorterThanACluster", ZstdCompressed, RecompressFirstCluster([](const Bytes& cluster) {
         return ZstdFrames(Bytes(cluster.begin(), cluster.end() - long(Sector)), false);
     }),
     nullptr},
    {"CompressionTypeUnknown", ZstdCompressed, EditBytes([](Bytes& image) { image.at(104) = 2; }),
     "compressed by method 2"},
    {"Encrypted",
     "qemu-img create -q -f qcow2 --object secret,id=key,data=word -o "
     "encrypt.format=aes,encrypt.key-secret=key "
     "\"$OUT\" 4M",
     nullptr, "is encrypted"},
    {"BackingNameOutsideTheFirstCluster", OverRaw, EditBytes([](Bytes& image) { Put(image, 8, 8, 65530); }),
     "its backing file's name lies outside its first cluster"},
    {"BackingMissing", OverRaw, Then("rm base.raw"), "cannot open 'base.raw'"},
    // The way out is no copy of the disk, which would wait on the pipe.
    {"BackingAFifo", OverRaw, Then("rm base.raw && mkfifo base.raw"),
     "neither a regular file nor a block device; a pipe gives its data once, as it comes: copy what it gives "
     "into a regular file first (cat "},
    {"BackingAFolder", OverRaw, Then("rm base.raw && mkdir base.raw"),
     "neither a regular file nor a block device"},
    {"BackingItself", Qcow2, Then("qemu-img rebase -u -b disk.image -F qcow2 \"$OUT\""),
     "the chain of parent images loops"},
    {"BackingLoop",
     "qemu-img convert -O qcow2 \"$RAW\" a.qcow2 && qemu-img create -q -f qcow2 -b a.qcow2 -F qcow2 "
     "\"$OUT\"",
     Then("qemu-img rebase -u -b disk.image -F qcow2 a.qcow2"), "the chain of parent images loops"},
    // qcow version 1: the compressed flag set on a plain cluster's entry
    // (the top byte of the first L2 entry), an L2 table named off its
    // cluster boundary (never rounded down to the one that holds other
    // bytes), tables and data past the end, damaged streams.
    {"Qcow1CompressedFlagOnAPlainCluster", Qcow1,
     EditBytes([](Bytes& image) { image.at(Qcow1MapOf(image).firstL2Entry) |= 0x80; }), nullptr},
    {"Qcow1L2TableOffItsBoundary", Qcow1, EditBytes([](Bytes& image) {
         const size_t at = Qcow1MapOf(image).firstL1Entry;
         // 512 bytes off a 4 KiB boundary. The table it names would begin 64 entries into the real
         // one, and its entries would give clusters that belong elsewhere on the disk.
         Put(image, at, 8, Get(image, at, 8) + 512);
     }),
     nullptr},
    {"Qcow1L2TableOffItsBoundaryOver512ByteClusters", Qcow1OverRaw, EditBytes([](Bytes& image) {
         const size_t at = Qcow1MapOf(image).firstL1Entry;
         // A child over a base has 512-byte clusters, so adding 512 would land on a boundary
         // again. Eight bytes is one entry, the smallest shift that still reads whole entries.
         Put(image, at, 8, Get(image, at, 8) + 8);
     }),
     nullptr},
    {"Qcow1L2TablePastTheEnd", Qcow1,
     EditBytes([](Bytes& image) { Put(image, Qcow1MapOf(image).firstL1Entry, 8, uint64_t{1} << 40); }),
     nullptr},
    {"Qcow1DataPastTheEnd", Qcow1,
     EditBytes([](Bytes& image) { Put(image, Qcow1MapOf(image).firstL2Entry, 8, uint64_t{1} << 40); }),
     nullptr},
    {"Qcow1DataOffItsBoundary", Qcow1, EditBytes([](Bytes& image) {
         const size_t at = Qcow1MapOf(image).firstL2Entry;
         Put(image, at, 8, Get(image, at, 8) + 512);
     }),
     nullptr},
    {"Qcow1CutInsideADataCluster", Qcow1, CutBy(1000), nullptr},
    {"Qcow1CutInsideACompressedCluster", Qcow1Compressed, CutBy(10), nullptr},
    {"Qcow1CompressedStreamDamaged", Qcow1Compressed, EditBytes([](Bytes& image) {
         const uint64_t entry = Get(image, Qcow1MapOf(image).firstL2Entry, 8);
         // In a compressed entry the offset takes 63 less the cluster bits. Cluster bits of 12
         // give 51 bits, with the stream's length in the 12 bits above them and the flag in bit
         // 63.
         const size_t data = size_t(entry & ((uint64_t{1} << (63 - image.at(32))) - 1));
         std::fill_n(image.begin() + long(data), 16, uint8_t{0xFF});
     }),
     nullptr},
    {"Qcow1CompressedLengthShortOfItsStream", Qcow1Compressed, EditBytes([](Bytes& image) {
         const size_t at = Qcow1MapOf(image).firstL2Entry;
         const uint32_t offsetBits = 63 - image.at(32);
         const uint64_t entry = Get(image, at, 8);
         // The length field is as wide as the cluster bits and counts bytes, where qcow2 counts
         // sectors. That is why it can be made short by as little as two bytes.
         const uint64_t length = entry >> offsetBits & ((uint64_t{1} << image.at(32)) - 1);
         // Clears the old length and puts in the shorter one, leaving flag and offset alone. The
         // bytes in the file are untouched, so a reader that went past the stated length would
         // still unpack the cluster.
         Put(image, at, 8,
             (entry & ~(((uint64_t{1} << image.at(32)) - 1) << offsetBits)) | (length - 2) << offsetBits);
     }),
     nullptr},
    {"Qcow1Encrypted", Qcow1, EditBytes([](Bytes& image) { Put(image, 36, 4, 1); }), "is encrypted"},
    {"Qcow1UnknownEncryption", Qcow1, EditBytes([](Bytes& image) { Put(image, 36, 4, 2); }),
     "encryption method 2 is unknown"},
    {"Qcow1ClusterBitsOutOfBounds", Qcow1, EditBytes([](Bytes& image) { image.at(32) = 17; }),
     "clusters of 2^17 bytes"},
    {"Qcow1L2BitsOutOfBounds", Qcow1, EditBytes([](Bytes& image) { image.at(33) = 14; }),
     "L2 tables of 2^14 entries"},
    {"Qcow1L1TablePastTheEnd", Qcow1, EditBytes([](Bytes& image) { Put(image, 40, 8, uint64_t{1} << 40); }),
     "its L1 table lies outside the file"},
    {"Qcow1SizeOutOfBounds", Qcow1, EditBytes([](Bytes& image) { Put(image, 24, 8, ~uint64_t{0}); }),
     "its virtual size is out of bounds"},
    {"Qcow1HeaderCutShort", Qcow1, EditBytes([](Bytes& image) { image.resize(40); }),
     "its header is cut short"},
    {"Qcow1BackingNameOutsideTheFile", Qcow1OverRaw,
     EditBytes([](Bytes& image) { Put(image, 8, 8, 1u << 30); }),
     "its backing file's name lies outside the file"},
    {"Qcow1BackingMissing", Qcow1OverRaw, Then("rm base.raw"), "cannot open 'base.raw'"},
    {"Qcow1BackingItself", Qcow1OverRaw,
     Then("ln -s disk.image selfself && printf selfself | dd of=disk.image bs=1 seek=48 conv=notrunc "
          "status=none"),
     "the chain of parent images loops"},
    {"VhdCutShort", VhdDynamic, CutBy(1000), "cannot be read"},
    // Sector 0 (the MBR) holds data where its bitmap bit says it was never written.
    {"VhdBitClearOverData", VhdDynamic, VhdBitCleared(0), nullptr},
    {"VhdBlockPastTheEnd", VhdDynamic,
     EditBytes([](Bytes& image) { Put(image, VhdMapOf(image).table, 4, image.size() / Sector + 8); }),
     nullptr},
    {"VhdBlockSize0x210000", VhdDynamic,
     VhdHeader([](Bytes& image, size_t at) { Put(image, at + 32, 4, 0x210000); }),
     "blocks of 2162688 bytes are not a power of two"},
    {"VhdBlockSize256", VhdDynamic, VhdHeader([](Bytes& image, size_t at) { Put(image, at + 32, 4, 256); }),
     "blocks of 256 bytes are not a power of two of 512 or more"},
    {"VhdFooterChecksumWrong", VhdDynamic,
     EditBytes([](Bytes& image) { image[image.size() - Sector + 40] ^= 1; }),
     "its footer's checksum is wrong"},
    {"VhdFooterCopyDiffers", VhdDynamic, EditBytes([](Bytes& image) {
         image[40] ^= 1;
         // The checksum of the changed copy is made right again, so each footer is valid by itself
         // and it is the comparison of the two that has to find the difference.
         SetVhdChecksum(image, 0, Sector, 64);
     }),
     "the copy of its footer at its start differs"},
    {"VhdHeaderChecksumWrong", VhdDynamic,
     EditBytes([](Bytes& image) { image.at(VhdMapOf(image).header + 28) ^= 1; }),
     "its dynamic disk header's checksum is wrong"},
    {"VhdTableOffsetHuge", VhdDynamic,
     VhdHeader([](Bytes& image, size_t at) { Put(image, at + 16, 8, uint64_t{1} << 63); }),
     "its block table lies outside the file"},
    {"VhdTableTooSmall", VhdDynamic, VhdHeader([](Bytes& image, size_t at) { Put(image, at + 28, 4, 1); }),
     "its block table is too small for its size"},
    {"VhdHeaderPastTheEnd", VhdDynamic,
     VhdFooters([](Bytes& image, size_t at) { Put(image, at + 16, 8, ~uint64_t{0} - 100); }),
     "its dynamic disk header lies outside the file"},
    {"VhdDiskTypeUnknown", VhdDynamic, VhdFooters([](Bytes& image, size_t at) { Put(image, at + 60, 4, 5); }),
     "its disk type 5 is none of VHD's"},
    {"VhdxBothHeadersDamaged", Vhdx, EditBytes([](Bytes& image) {
         // Offset 200 is beyond the fields but within the 4096 bytes the checksum covers. The
         // flipped bit spoils the checksum without changing a field's value.
         image.at(0x10000 + 200) ^= 1;
         image.at(0x20000 + 200) ^= 1;
     }),
     "neither of its headers is whole"},
    {"VhdxHeadersOfOneSequenceNumber", Vhdx, EditBytes([](Bytes& image) {
         const uint64_t sequence = GetLittle(image, 0x10000 + 8, 8);
         // Gives the second header the first one's number with a right checksum. The higher number
         // says which header is current, so two equal ones leave no choice.
         ChangeVhdxHeader(image, 0x20000,
                          [&](Bytes& bytes, size_t at) { PutLittle(bytes, at + 8, 8, sequence); });
     }),
     "the same sequence number"},
    {"VhdxVersion2", Vhdx, EditBytes([](Bytes& image) {
         ChangeVhdxHeader(image, VhdxLayoutOf(image).currentHeader,
                          [](Bytes& bytes, size_t at) { bytes.at(at + 66) = 2; });
     }),
     "is a vhdx image of version 2"},
    {"VhdxBothRegionTablesDamaged", Vhdx, EditBytes([](Bytes& image) {
         // Offset 4 is in the table's own checksum. Both tables are spoiled here, while the row
         // with one spoiled table must open.
         image.at(0x30000 + 4) ^= 1;
         image.at(0x40000 + 4) ^= 1;
     }),
     "neither of its region tables is whole"},
    {"VhdxLogToReplay", Vhdx, EditBytes(AddVhdxLogEntry), "qemu-img check -r all"},
    {"VhdxBlockSize0x210000", Vhdx, EditBytes([](Bytes& image) {
         // 0x210000 is 2 MiB + 64 KiB, which is 2162688 bytes. VhdxItem gives the place of the
         // item's data, and its first four bytes are the block size.
         PutLittle(image, VhdxItem(image, VhdxLayoutOf(image), FileParameters), 4, 0x210000);
     }),
     "blocks of 2162688 bytes are not a power of two"},
    {"VhdxLogicalSectorsOf4096Bytes", Vhdx, EditBytes([](Bytes& image) {
         PutLittle(image, VhdxItem(image, VhdxLayoutOf(image), "8141BF1D-A96F-4709-BA47-F233A8FAAB5F"), 4,
                   4096);
     }),
     "is a vhdx image of 4096-byte logical sectors"},
    {"VhdxDiskOf0Bytes", Vhdx, EditBytes([](Bytes& image) {
         PutLittle(image, VhdxItem(image, VhdxLayoutOf(image), "2FA54224-CD1B-4876-B211-5DBED83BF4B8"), 8, 0);
     }),
     "its disk is of 0 bytes"},
    {"VhdxUnknownRequiredMetadataItem", Vhdx, EditBytes([](Bytes& image) {
         size_t entry = 0;
         ASSERT_NE(VhdxItem(image, VhdxLayoutOf(image), "BECA12AB-B2E6-4523-93EF-C309E000C746", &entry), 0u);
         // VhdxItem sets entry to the place of the item's row in the metadata table. Changing the
         // first byte of its identity makes it an item no reader knows, and bit 2 at offset 24
         // marks it as required, so it may not be skipped.
         image.at(entry) ^= 0xFF;
         image.at(entry + 24) |= 4;
     }),
     "needs metadata item"},
    {"VhdxBatEntryReservedBits", Vhdx1M,
     EditBytes([](Bytes& image) { image.at(VhdxBlockEntry(image, 0)) |= 8; }), nullptr},
    {"VhdxBlockPartlyPresentInADynamicDisk", Vhdx1M,
     EditBytes([](Bytes& image) { image.at(VhdxBlockEntry(image, 0)) |= 7; }), nullptr},
    {"VhdxBlockPastTheEnd", Vhdx1M, EditBytes([](Bytes& image) {
         // The file's size in whole MiB, 4 MiB more, and the state 6 for a block that is fully
         // present. A file of 8 MiB gets an entry of 12 MiB, which is aligned as it should be but
         // beyond the end.
         PutLittle(image, VhdxBlockEntry(image, 1), 8, (image.size() / (1 << 20) + 4) << 20 | 6);
     }),
     nullptr},
    // The largest offset a BAT entry can give: an offset into the block must not wrap to the file's start.
    {"VhdxBlockAtTheLargestOffset", Vhdx,
     EditBytes([](Bytes& image) { PutLittle(image, VhdxLayoutOf(image).bat, 8, 0xFFFFFFFFFFF00000 | 6); }),
     nullptr},
    {"VhdxParentMissing", Vhdx, VhdxDifferencingThen("rm p0.vhdx"), "cannot open 'p0.vhdx'"},
    {"VhdxParentNotVhdx", Vhdx, VhdxDifferencingThen("cp raw.img p0.vhdx"),
     "is not the vhdx image it is recorded as"},
    {"VhdxParentOfAnotherDisk", Vhdx,
     VhdxDifferencingThen("rm p0.vhdx && qemu-img convert -O vhdx raw.img p0.vhdx"),
     "is not the disk it was made from"},
    {"VhdParentMissing", VhdDynamic, DifferencingThen("rm p0.vhd"),
     "its parent image cannot be used: cannot open 'p0.vhd'"},
    {"VhdParentAFifo", VhdDynamic, DifferencingThen("rm p0.vhd && mkfifo p0.vhd"), "'p0.vhd' ('"},
    {"VhdParentItself", VhdDynamic, DifferencingThen("true", "disk.image"),
     "the chain of parent images loops"},
    {"VhdParentNotVhd", VhdDynamic, DifferencingThen("cp raw.img p0.vhd"),
     "is not the vpc image it is recorded as"},
    {"VhdParentOfAnotherDisk", VhdDynamic,
     DifferencingThen("rm p0.vhd && qemu-img convert -O vpc raw.img p0.vhd"), "its parent image 'p0.vhd' ('"},
    {"VmdkCutInsideAGrain", Vmdk, CutBy(1000), nullptr},
    {"VmdkStreamCutInsideAGrain", VmdkStream, EditBytes([](Bytes& image) {
         // Cut a few bytes into the compressed grain that lies last in the file.
         const size_t table = size_t(GetLittle(image, VmdkDirectory(image), 4) * Sector);
         // The largest grain sector in the first table belongs to the grain written last. Entries
         // of 0, for grains not stored, never win the comparison.
         uint64_t last = 0;
         for (size_t entry = 0; entry < 512; ++entry)
             last = std::max(last, GetLittle(image, table + 4 * entry, 4));
         // Leaves the 12 bytes of the marker and 10 of its stream. The marker still states the
         // full length, which now reaches past the end of the file.
         image.resize(size_t(last * Sector + 12 + 10));
     }),
     nullptr},
    {"VmdkGrainPastTheEnd", Vmdk, EditBytes([](Bytes& image) {
         // Eight sectors beyond the end, in the entry of the first grain. Sectors of the other
         // grains must go on reading correctly.
         PutLittle(image, VmdkGrainEntry(image, 0), 4, image.size() / Sector + 8);
     }),
     nullptr},
    {"VmdkGrainTablePastTheEnd", Vmdk,
     EditBytes([](Bytes& image) { PutLittle(image, VmdkDirectory(image), 4, image.size() / Sector - 1); }),
     nullptr},
    {"VmdkCompressedGrainDamaged", VmdkStream, EditBytes([](Bytes& image) {
         const size_t marker = FirstCompressedGrain(image);
         const size_t length = size_t(GetLittle(image, marker + 8, 4));
         // Changes every seventh byte from 28 bytes into the stream to 8 before its end. The zlib
         // header in front and the checksum behind are left as they were, so the damage is in the
         // deflate data alone.
         for (size_t at = marker + 40; at < marker + 12 + length - 8; at += 7) image[at] ^= 0x5A;
     }),
     nullptr},
    // One bit of grain 0's deflate data flipped, its Adler-32 changed, its
    // stated length cut short of the stream's end.
    {"VmdkGrainZeroOneBitFlipped", VmdkStream,
     ChangeGrainZero(
         [](Bytes& image, size_t marker, size_t length) { image[marker + 12 + length / 2] ^= 0x10; }),
     nullptr},
    {"VmdkGrainZeroAdlerChanged", VmdkStream, ChangeGrainZero([](Bytes& image, size_t marker, size_t length) {
         // The stream ends with its Adler-32, highest byte first, so this is the lowest byte of
         // the checksum. The data still unpacks to the right grain, and comparing the checksum is
         // the one way to notice.
         image[marker + 12 + length - 1] ^= 1;
     }),
     nullptr},
    {"VmdkGrainZeroLengthShortOfItsEnd", VmdkStream,
     ChangeGrainZero(
         [](Bytes& image, size_t marker, size_t length) { PutLittle(image, marker + 8, 4, length - 3); }),
     nullptr},
    {"VmdkCompressedGrainOfAnotherSector", VmdkStream,
     EditBytes([](Bytes& image) { PutLittle(image, FirstCompressedGrain(image), 8, 128); }), nullptr},
    {"VmdkCompressedGrainPastTheEnd", VmdkStream,
     EditBytes([](Bytes& image) { PutLittle(image, FirstCompressedGrain(image) + 8, 4, image.size()); }),
     nullptr},
    {"VmdkFlatExtentCutShort", VmdkFlatInAFolder, Then("truncate -s 3000k sub/d-flat.vmdk"), nullptr},
    {"VmdkDirectoryPastTheEnd", Vmdk, VmdkHeader(56, 8, uint64_t{1} << 30),
     "its grain directory lies past its end"},
    {"VmdkGrainNotAPowerOfTwo", Vmdk, VmdkHeader(20, 8, 100), "grains of 100 sectors are not a power of two"},
    {"VmdkGrainTablesTooLong", Vmdk, VmdkHeader(44, 4, 4096), "grain tables of 4096 entries"},
    {"VmdkCapacityOutOfBounds", Vmdk, VmdkHeader(12, 8, ~uint64_t{0} >> 1), "its capacity of"},
    {"VmdkLineEndsChanged", Vmdk, VmdkHeader(75, 1, '\n'), "copied as text"},
    {"VmdkUnknownCompression", Vmdk, VmdkHeader(77, 2, 7), "compressed by a method"},
    {"VmdkVersion4", Vmdk, VmdkHeader(4, 4, 4), "is of version 4"},
    {"VmdkEmbeddedDescriptorPastTheEnd", Vmdk, VmdkHeader(28, 8, uint64_t{1} << 30),
     "its embedded descriptor lies past its end"},
    {"VmdkStreamFooterMissing", VmdkStream, EditBytes([](Bytes& image) {
         MoveDirectoryToFooter(image);
         // Takes the end marker away, so the last three sectors of the file are no longer marker,
         // footer and marker. The header still says that the directory's place is in the footer.
         image.resize(image.size() - Sector);
     }),
     "no footer ends it"},
    {"VmdkNoExtentLine",
     "printf '# Disk "
     "DescriptorFile\\nversion=1\\nCID=12345678\\nparentCID=ffffffff\\ncreateType=\"monolithicFlat\"\\n"
     "\\n# Extent description\\n' > \"$OUT\"",
     nullptr, "its descriptor lists no extent"},
    {"VmdkExtentLineNotUnderstood", VmdkFlatInAFolder,
     Then("sed -i 's|^RW 8192 FLAT.*|RW 8192 FLAT sub/d-flat.vmdk|' \"$OUT\""),
     "is no extent line that is read here"},
    {"VmdkExtentMissing", VmdkFlatInAFolder, Then("rm sub/d-flat.vmdk"),
     "its extent cannot be opened: cannot open 'sub/d-flat.vmdk' ('"},
    {"VmdkExtentAFifo", VmdkFlatInAFolder, Then("rm sub/d-flat.vmdk && mkfifo sub/d-flat.vmdk"),
     "'sub/d-flat.vmdk' ('"},
    {"VmdkExtentAFolder", VmdkFlatInAFolder, Then("rm sub/d-flat.vmdk && mkdir sub/d-flat.vmdk"),
     "is neither a regular file nor a block device"},
    {"VmdkExtentHoldsOtherThanItsLine",
     "qemu-img convert -O vmdk -o subformat=twoGbMaxExtentSparse \"$RAW\" \"$OUT\"",
     Then("sed -i 's|^RW 8192 SPARSE|RW 8000 SPARSE|' \"$OUT\""),
     "holds 8192 sectors where the descriptor says 8000"},
    {"VmdkExtentOfAnUnreadType", VmdkFlatInAFolder,
     Then("sed -i 's|^RW 8192 FLAT|RW 8192 VMFSSPARSE|' \"$OUT\""), "type VMFSSPARSE is not read here"},
    {"VmdkParentMissing", VmdkOverAParent, Then("rm base.vmdk"),
     "its parent image cannot be used: cannot open 'base.vmdk'"},
    {"VmdkParentItself", VmdkOverAParent,
     Then("ln -s disk.image self.vmdk && sed -i "
          "'s|parentFileNameHint=\"base.vmdk\"|parentFileNameHint=\"self.vmdk\"|' \"$OUT\""),
     "the chain of parent images loops"},
    {"VmdkParentNotVmdk", VmdkOverAParent, Then("cp raw.img base.vmdk"),
     "is not the vmdk image it is recorded as"},
    {"BackingChainOfSeventeen", Chain17.c_str(), nullptr, "deeper than 16"},
    {"BackingFormatUnknown", OverRaw, Then("qemu-img rebase -u -b base.raw -F parallels \"$OUT\""),
     "recorded in format 'parallels'"},
    {"BackingNotItsRecordedFormat", OverRaw, Then("qemu-img rebase -u -b base.raw -F qcow2 \"$OUT\""),
     "is not the qcow2 image it is recorded as"},
    // Text with an extent line that QEMU does not take for a descriptor:
    // refused, never read as a raw disk of text.
    {"VmdkDescriptorAfterAnEmptyLine", VmdkFlatInAFolder,
     Then("sed -i '1i \\\\' \"$OUT\" && head -1 \"$OUT\" | grep -qx ''"),
     "it is text with an extent line but does not open as a descriptor does"},
    {"VmdkDescriptorAfterALineOfTabs", VmdkFlatInAFolder, Then("sed -i '1i \\t' \"$OUT\""),
     "it is text with an extent line but does not open as a descriptor does"},
    {"VmdkDescriptorOfVersion4", VmdkFlatInAFolder, Then("sed -i 's/^version=1$/version=4/' \"$OUT\""),
     "it is text with an extent line but does not open as a descriptor does"},
    {"TextWithAnExtentLine", "printf 'notes on the disk\\nRW 8192 FLAT \"raw.img\" 0\\n' > \"$OUT\"", nullptr,
     "it is text with an extent line but does not open as a descriptor does"},
    {"VmdkDescriptorWhoseVersionLineEndsPastTheFirstSector",
     "qemu-img convert -O vmdk -o subformat=monolithicFlat \"$RAW\" \"$OUT\" && sed -i '1i #' \"$OUT\" && "
     "for n in $(seq 9); do sed -i '1i # a comment line of some length, to fill the first sector' \"$OUT\"; "
     "done",
     nullptr, "it is text with an extent line but does not open as a descriptor does"},
    {"TextOfCommentsAlone",
     "for n in $(seq 30); do echo '# a comment line of some length, to fill the first sector'; done > "
     "\"$OUT\"",
     nullptr, "it is text but does not open as a descriptor does"},
    {"VdiCutInsideABlock", Vdi, CutBy(1000), nullptr},
    {"VdiStaticCutShort", VdiStatic, CutBy(300 * 1024), nullptr},
    {"VdiBlockPastThoseItHolds", Vdi, EditBytes([](Bytes& image) {
         // The header field at 0x184 is the number of blocks the file holds, and they are numbered
         // from 0. With 3 blocks held the valid entries are 0 to 2, so the count itself is the
         // first one too high.
         PutLittle(image, VdiFirstHeldEntry(image), 4, GetLittle(image, 0x184, 4));
     }),
     nullptr},
    {"VdiVersion2", Vdi, VmdkHeader(0x44, 4, 0x00020000), "is of version 2.0"},
    {"VdiHeaderLengthOutOfBounds", Vdi, VmdkHeader(0x48, 4, 100), "its header length 100 is out of bounds"},
    {"VdiUndo", Vdi, VmdkHeader(0x4C, 4, 3), "is an undo image"},
    {"VdiTypeUnknown", Vdi, VmdkHeader(0x4C, 4, 9), "its type 9 is none the format has"},
    {"VdiBlocksOf2M", Vdi, VmdkHeader(0x178, 4, 2 << 20), "has blocks of 2097152 bytes"},
    {"VdiBlockExtra", Vdi, VmdkHeader(0x17C, 4, 512), "keeps 512 more bytes with each block"},
    {"VdiSectorsOf4K", Vdi, VmdkHeader(0x168, 4, 4096), "has sectors of 4096 bytes"},
    {"VdiMapOffASector", Vdi, VmdkHeader(0x154, 4, 0x210), "off a sector boundary"},
    {"VdiMapInTheHeader", Vdi, VmdkHeader(0x154, 4, 0), "its block map lies outside"},
    {"VdiMapOverTheBlocks", Vdi, VmdkHeader(0x180, 4, 1000), "its block map lies outside"},
    {"VdiLargerThanItsBlocks", Vdi, VmdkHeader(0x170, 8, 5 << 20), "is more than its 4 blocks hold"},
    {"VdiHoldsMoreBlocksThanTheDisk", Vdi, VmdkHeader(0x184, 4, 5), "it holds 5 blocks of a disk of 4"},
    {"QedCutInsideACluster", Qed, CutBy(1000), nullptr},
    {"QedL2EntryPastTheEnd", Qed,
     EditBytes([](Bytes& image) { PutLittle(image, QedMapOf(image).firstL2Entry, 8, uint64_t{1} << 40); }),
     nullptr},
    {"QedL2EntryUnaligned", Qed, EditBytes([](Bytes& image) {
         const size_t at = QedMapOf(image).firstL2Entry;
         // The offset is still above 1 and inside the file, but no longer a multiple of the
         // cluster size.
         PutLittle(image, at, 8, GetLittle(image, at, 8) + 512);
     }),
     nullptr},
    {"QedL2TablePastTheEnd", Qed,
     EditBytes([](Bytes& image) { PutLittle(image, QedMapOf(image).firstL1Entry, 8, image.size() - 65536); }),
     nullptr},
    {"QedL2TableUnaligned", Qed, EditBytes([](Bytes& image) {
         const size_t at = QedMapOf(image).firstL1Entry;
         // Shifted by one entry. Read as it is, each entry would stand for the cluster before its
         // own.
         PutLittle(image, at, 8, GetLittle(image, at, 8) + 8);
     }),
     nullptr},
    {"QedHeaderCutShort", Qed, EditBytes([](Bytes& image) { image.resize(40); }), "its header is cut short"},
    {"QedClustersOf2K", Qed, VmdkHeader(4, 4, 2048), "its cluster size of 2048 bytes"},
    {"QedClustersNotAPowerOfTwo", Qed, VmdkHeader(4, 4, 65536 + 4096), "its cluster size of 69632 bytes"},
    {"QedTablesOf32Clusters", Qed, VmdkHeader(8, 4, 32), "its tables of 32 clusters"},
    {"QedTablesOf3Clusters", Qed, VmdkHeader(8, 4, 3), "its tables of 3 clusters"},
    {"QedUnknownFeature", Qed, VmdkHeader(16, 8, 8), "needs feature 3"},
    {"QedHeaderPastTheEnd", Qed, VmdkHeader(12, 4, 4096), "its header of 4096 clusters"},
    {"QedL1TableInTheHeader", Qed, VmdkHeader(40, 8, 0), "its L1 table lies outside the file"},
    {"QedL1TablePastTheEnd", Qed, VmdkHeader(40, 8, uint64_t{1} << 40), "its L1 table lies outside the file"},
    {"QedSizeNotWholeSectors", Qed, VmdkHeader(48, 8, 4194305),
     "is not whole sectors that its tables can map"},
    {"QedSizePastItsTables", Qed, VmdkHeader(48, 8, uint64_t{1} << 50),
     "is not whole sectors that its tables"},
    {"QedBackingNameOutsideTheHeader", QedOverRaw, VmdkHeader(56, 4, 65530), "lies outside its header"},
    {"QedBackingMissing", QedOverRaw, Then("rm base.raw"), "cannot open 'base.raw'"},
    {"QedBackingItself", QedOverRaw, EditBytes([](Bytes& image) {
         // The name "disk.image" in place of "base.raw", one byte longer.
         const std::string self = "disk.image";
         // The header gives the place of the backing name at 56 and its length at 60. The new name
         // is written over the old at the same place.
         std::copy(self.begin(), self.end(), image.begin() + long(GetLittle(image, 56, 4)));
         // The length has to follow, from 8 to 10, or the reader would look for "disk.ima" and
         // report a missing file where the row expects a loop.
         PutLittle(image, 60, 4, self.size());
     }),
     "the chain of parent images loops"},
};

class DamagedImages : public ImageCase, public testing::WithParamInterface<DamagedRow> {};

// A row goes one of two ways: a refusal whose text and advice are checked, or a disk that opens
// and is read sector by sector against the reference.
TEST_P(DamagedImages, AreRefusedOrFailTheReadsOfWhatTheyDoNotHold) {
    const DamagedRow& row = GetParam();
    // The reference is made just for the rows that open. A row expected to be refused can thus
    // start from an image that qemu-img itself would not convert.
    ASSERT_NO_FATAL_FAILURE(Make(row.recipe, row.edit, row.refusal == nullptr));
    const vpc::OpenedImage opened = Open();
    if (row.refusal != nullptr) {
        // Fatal, because the message is asked for next and there is one only when the image was
        // refused.
        ASSERT_TRUE(opened.Refused());
        EXPECT_NE(opened.Why().find(row.refusal), std::string::npos) << opened.Why();
        // Its way out: a raw copy of the disk, except where a file of the
        // disk is no regular file (a pipe, a folder), which a copy would
        // read too (and wait on a pipe), or an image qemu-img reads no more
        // than we do: that file is to be replaced.
        const bool noFile =
            opened.Why().find("neither a regular file nor a block device") != std::string::npos ||
            opened.Why().find("nor qemu-img reads") != std::string::npos;
        // A refusal must say what to do next. For a pipe, a folder or an image qemu-img cannot
        // read, it says to put another file in its place, and otherwise it gives the command for a
        // raw copy.
        EXPECT_NE(opened.Why().find(noFile ? " in its place" : "qemu-img convert -O raw"), std::string::npos)
            << opened.Why();
        // The two ways out exclude each other: a message that says to replace a file must not
        // offer the conversion as well.
        if (noFile) EXPECT_EQ(opened.Why().find("qemu-img convert"), std::string::npos) << opened.Why();
        return;
    }
    ASSERT_FALSE(opened.Refused()) << opened.Why();
    // Every sector reads as the undamaged image did, or fails: none reads as something else.
    Bytes sector(Sector);
    uint64_t failed = 0;
    // One sector at a time, so a failure is tied to one sector and a good neighbour in the same
    // cluster cannot hide it or be hidden.
    for (uint64_t first = 0; first * Sector < reference_.size(); ++first) {
        const TransferResult result = opened.Value()->Read(first * Sector, sector.data(), Sector);
        // A failed read is allowed and counted. The buffer is not looked at, since nothing is
        // promised about it then.
        if (result == TransferResult::Unreadable) {
            ++failed;
            continue;
        }
        ASSERT_EQ(result, TransferResult::Done) << "sector " << first;
        ASSERT_TRUE(std::equal(sector.begin(), sector.end(), reference_.begin() + long(first * Sector)))
            << "sector " << first << " reads as something the image does not hold";
    }
    // Without this a row whose edit missed its target, or damage that was quietly passed over,
    // would succeed because all the sectors were right.
    EXPECT_GT(failed, 0u) << "no read failed";
    // Our own readers say why, naming the file (the image, or the extent
    // that lacks the sectors).
    if (opened.Value()->Format() == vpc::ImageFormat::Qcow ||
        opened.Value()->Format() == vpc::ImageFormat::Qcow2 ||
        opened.Value()->Format() == vpc::ImageFormat::Vmdk ||
        opened.Value()->Format() == vpc::ImageFormat::Vdi ||
        opened.Value()->Format() == vpc::ImageFormat::Qed) {
        // Asked after the whole disk has been read, when at least one read has failed. VHD and
        // VHDX are left out of this check.
        const std::string& why = opened.Value()->ReadProblem();
        EXPECT_TRUE(why.find("disk.image") != std::string::npos ||
                    why.find("d-flat.vmdk") != std::string::npos ||
                    why.find("disk.data") != std::string::npos)
            << why;
    }
}

INSTANTIATE_TEST_SUITE_P(QemuImg, DamagedImages, testing::ValuesIn(DamagedRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A VHD refused as damaged gives a raw copy by qemu-img as its way out only
// where qemu-img reads the image: the command it gives makes the copy, and
// where it gives none, qemu-img refuses the image too.
TEST_F(ImageCase, ADamagedVhdIsGivenQemuImgsWayOutOnlyWhereQemuImgReadsIt) {
    // Runs through the table above in one test and in one folder. The recipe writes disk.image
    // anew for each row, and a differencing row does the same with p0.vhd.
    for (const DamagedRow& row : DamagedRows) {
        // Compares pointers, not text, which works because the rows use the constant itself. Rows
        // without a refusal open normally and have no advice to check.
        if (row.recipe != VhdDynamic || row.refusal == nullptr) continue;
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(Make(row.recipe, row.edit, false));
        const vpc::OpenedImage opened = Open();
        ASSERT_TRUE(opened.Refused());
        const std::string& why = opened.Why();
        // Other refusals, such as those about a missing parent, are worded differently and are not
        // what this test is about.
        if (why.find("is a vhd image that cannot be read (") == std::string::npos) continue;
        const size_t at = why.find("\"qemu-img convert");
        // When the message gives no command, one of the usual form is tried instead, to show that
        // qemu-img does refuse the image. Otherwise the command is the text between the quotation
        // mark found and the next one.
        const std::string command = at == std::string::npos
                                        ? "qemu-img convert -f vpc -O raw disk.image disk.raw"
                                        : why.substr(at + 1, why.find('"', at + 1) - at - 1);
        const std::string run = "cd '" + folder_.Path().string() + "' && " + command + " >/dev/null 2>&1";
        // The command is run as a user would run it, in the image's folder. Just its exit status
        // counts, and what it prints is thrown away.
        const bool copied = std::system(run.c_str()) == 0;
        EXPECT_EQ(copied, at != std::string::npos) << why;
        // Removed after each row so that a copy made for one is not there when the next command
        // runs. It is no error if there was none.
        fs::remove(folder_ / "disk.raw");
    }
}

// A differencing VDI names its parent by a UUID alone, which qemu-img cannot
// follow either: the refusal's way out is a whole copy made where the
// parent is known, not qemu-img's.
struct DifferencingVdiRow {
    const char* name;
    Edit edit;
};

void PrintTo(const DifferencingVdiRow& row, std::ostream* out) { *out << row.name; }

// Sixteen bytes from 0x31 to 0x40. No byte is zero and no two are alike, so the field counts as
// set and stands for no disk the test has made.
void PutUuid(Bytes& image, size_t at) {
    for (size_t index = 0; index < 16; ++index) image.at(at + index) = uint8_t(0x31 + index);
}

Edit VdiParentUuid(size_t at) {
    return EditBytes([at](Bytes& image) { PutUuid(image, at); });
}

const DifferencingVdiRow DifferencingVdiRows[] = {
    {"OfTheDifferencingType", EditBytes([](Bytes& image) {
         // The type at 0x4C is set to 4, the differencing type, and the parent's UUID is given as
         // well. The other two rows leave the type dynamic, so there the UUID alone has to give
         // the parent away.
         PutLittle(image, 0x4C, 4, 4);
         PutUuid(image, 0x1A8);
     })},
    {"DynamicNamingAParent", VdiParentUuid(0x1A8)},
    {"DynamicNamingAParentState", VdiParentUuid(0x1B8)},
};

class DifferencingVdi : public ImageCase, public testing::WithParamInterface<DifferencingVdiRow> {};

TEST_P(DifferencingVdi, IsRefusedWithTheWayToAWholeCopy) {
    // No reference is made, as the image is only opened and never read.
    ASSERT_NO_FATAL_FAILURE(Make(Vdi, GetParam().edit, false));
    const vpc::OpenedImage opened = Open();
    ASSERT_TRUE(opened.Refused());
    const std::string image = (folder_ / "disk.image").string();
    EXPECT_NE(opened.Why().find("'" + image +
                                "' is a differencing VDI image, which names its parent only by a UUID"),
              std::string::npos)
        << opened.Why();
    // The names in the suggested command are quoted by ShellWord, as they would have to be for a
    // shell. The expected text is built the same way, so a folder with unusual characters in its
    // name does not upset the test.
    EXPECT_NE(opened.Why().find("\"VBoxManage clonemedium disk " + vpc::ShellWord(image) + " " +
                                vpc::ShellWord(folder_ / "disk.raw") + " --format RAW\", and name that"),
              std::string::npos)
        << opened.Why();
    // Looks for the bare word, so a mention of the tool in any form fails the test and not just a
    // full command.
    EXPECT_EQ(opened.Why().find("qemu-img"), std::string::npos) << opened.Why();
}

INSTANTIATE_TEST_SUITE_P(Edited, DifferencingVdi, testing::ValuesIn(DifferencingVdiRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A fixed VHD whose footer's checksum is wrong: named as a VHD it is
// refused; told by its footer alone, it is the data before the footer,
// read raw as the probe's rule reads such a disk, which is what qemu-img
// reads of it too (its footer's bytes aside).
TEST_F(ImageCase, AFixedVhdWithADamagedFooterIsRefusedWhenNamedAndElseItsDataReadRaw) {
    ASSERT_NO_FATAL_FAILURE(Make("qemu-img convert -O vpc -o subformat=fixed \"$RAW\" \"$OUT\"",
                                 EditBytes([](Bytes& image) { image[image.size() - Sector + 40] ^= 1; })));
    // Opened directly, because Open names no format. With VHD named the damaged footer has no
    // other reading and must be an error.
    const vpc::OpenedImage named = vpc::OpenDiskImage(folder_ / "disk.image", vpc::ImageFormat::Vhd);
    ASSERT_TRUE(named.Refused());
    EXPECT_NE(named.Why().find("its footer's checksum is wrong"), std::string::npos) << named.Why();
    const vpc::OpenedImage told = Open();
    ASSERT_FALSE(told.Refused()) << told.Why();
    // The reference was made before the edit and ends with the footer as one more sector. That
    // sector is cut off, as the disk is the data in front of it.
    reference_.resize(reference_.size() - Sector);
    ASSERT_NO_FATAL_FAILURE(ExpectReadsLikeTheReference(*told.Value(), reference_));
}

// qcow version 1 and qcow2 are two rows of one name: either named, by
// the machine file's "qcow" or "qcow2", is read by the reader its header's
// version gives, and told by content it is the row of its version.
TEST_F(ImageCase, QcowOfEitherVersionIsReadByItsVersionsReaderHoweverNamed) {
    for (const auto& [recipe, format] :
         {std::pair{"qemu-img convert -O qcow \"$RAW\" \"$OUT\"", vpc::ImageFormat::Qcow},
          std::pair{"qemu-img convert -O qcow2 \"$RAW\" \"$OUT\"", vpc::ImageFormat::Qcow2}}) {
        SCOPED_TRACE(recipe);
        // Removed between the rounds, so that a recipe that made nothing could not leave the other
        // version's image to be tested.
        fs::remove_all(folder_ / "disk.image");
        ASSERT_NO_FATAL_FAILURE(Make(recipe, nullptr));
        // No name, the name of version 1 and the name of version 2, each tried on both images. Two
        // of the six combinations name the wrong version and must still open.
        for (const std::optional<vpc::ImageFormat> named :
             {std::optional<vpc::ImageFormat>{}, std::optional{vpc::ImageFormat::Qcow},
              std::optional{vpc::ImageFormat::Qcow2}}) {
            const vpc::OpenedImage opened = vpc::OpenDiskImage(folder_ / "disk.image", named);
            ASSERT_FALSE(opened.Refused()) << opened.Why();
            // The format reported is the version found in the header, whatever was asked for,
            // while the name printed for either is the same.
            EXPECT_EQ(opened.Value()->Format(), format);
            EXPECT_EQ(vpc::FormatName(opened.Value()->Format()), "qcow");
            ASSERT_NO_FATAL_FAILURE(ExpectReadsLikeTheReference(*opened.Value(), reference_));
        }
    }
}

// VDI and QED named by their format, as --drive C:vdi=... and the machine
// file's format name them, read as they do told by their content; named as
// the other, each is refused as not in the format named.
TEST_F(ImageCase, VdiAndQedNamedByTheirFormatReadAsToldAndRefuseTheOthersName) {
    for (const auto& [recipe, name, other] :
         {std::tuple{"qemu-img convert -O vdi \"$RAW\" \"$OUT\"", "vdi", "qed"},
          std::tuple{"qemu-img convert -O qed \"$RAW\" \"$OUT\"", "qed", "vdi"}}) {
        SCOPED_TRACE(recipe);
        fs::remove_all(folder_ / "disk.image");
        ASSERT_NO_FATAL_FAILURE(Make(recipe, nullptr));
        // Goes through the lookup by name that a format in text form takes, which also shows that
        // the name is known. An unknown one gives no value.
        const std::optional<vpc::ImageFormat> named = vpc::FormatNamed(name);
        ASSERT_TRUE(named);
        const vpc::OpenedImage opened = vpc::OpenDiskImage(folder_ / "disk.image", named);
        ASSERT_FALSE(opened.Refused()) << opened.Why();
        EXPECT_EQ(vpc::FormatName(opened.Value()->Format()), name);
        ASSERT_NO_FATAL_FAILURE(ExpectReadsLikeTheReference(*opened.Value(), reference_));
        // The other format's name on a good image. It must not fall back on what the content says,
        // since the name was given expressly.
        const vpc::OpenedImage misnamed = vpc::OpenDiskImage(folder_ / "disk.image", vpc::FormatNamed(other));
        ASSERT_TRUE(misnamed.Refused());
        EXPECT_NE(
            misnamed.Why().find(std::string("is not a ") + (other == std::string("vdi") ? "VDI" : "QED") +
                                " image, as its format is named"),
            std::string::npos)
            << misnamed.Why();
    }
}

// --- Differencing disks that hold sectors of their own ---
//
// qemu-img reads no differencing VHD or VHDX, so these are made from the
// parent qemu-img made, with blocks written into the child here, and the
// reference is the parent's as qemu-img reads it with the child's sectors
// put over it: a sector whose bitmap bit is set is the child's, every other
// the parent's.

// A sector's worth of a child's own pattern, unlike anything in the parent.
void FillOwn(uint8_t* sector, uint64_t lba, uint8_t mark) {
    // The mark, the low byte of the sector number and the index are combined by exclusive or, and
    // the result is cut to one byte. Neighbouring sectors differ in every byte, so a read that is
    // off by a sector shows at once.
    for (size_t index = 0; index < Sector; ++index) sector[index] = uint8_t(mark ^ lba ^ index);
}

// A bitmap's bytes over a block: alternate sectors, then all, then none.
uint8_t BitmapByte(size_t index) { return index < 64 ? 0x35 : index < 128 ? 0xFF : 0x00; }

// Block 1 of a differencing VHD (2 MiB: sectors 4096 to 8191) written into
// the child, its bitmap by BitmapByte (bit 7 first).
void GiveVhdChildABlock(const fs::path& image, Bytes& reference) {
    // Makes the child, gives it one block and applies the same block to the reference. Both follow
    // BitmapByte, so the file and what is expected of it cannot drift apart.
    fs::rename(image, image.parent_path() / "p0.vhd");
    ASSERT_NO_FATAL_FAILURE(MakeDifferencingVhd(image, image.parent_path() / "p0.vhd"));
    Bytes bytes = ReadBytes(image);
    const VhdMap map = VhdMapOf(bytes);
    // The numbers below, such as a bitmap of one sector for 4096 sectors, hold for blocks of 2
    // MiB.
    ASSERT_EQ(map.blockSize, 2u << 20);
    // The footer has to be the last thing in the file. It is taken off, the block is added where
    // it stood, and it is put back at the end.
    const Bytes footer(bytes.end() - Sector, bytes.end());
    bytes.resize(bytes.size() - Sector);
    // Entry 1 of the table, four bytes in. The footer has just been removed, so the file's present
    // end is the sector where the block's bitmap will begin.
    Put(bytes, map.table + 4, 4, bytes.size() / Sector);
    // 512 bytes are 4096 bits, one for each sector of the block, so the bitmap fills exactly one
    // sector and the data follows at once.
    for (size_t index = 0; index < Sector; ++index) bytes.push_back(BitmapByte(index));
    const uint64_t first = map.blockSize / Sector;
    for (uint64_t lba = first; lba < 2 * first; ++lba) {
        Bytes sector(Sector);
        FillOwn(sector.data(), lba, 0x3C);
        // All 4096 sectors get the child's pattern, also those whose bit is clear. A reader that
        // ignored the bitmap would give that pattern where the parent's data belongs, and the
        // comparison would fail.
        bytes.insert(bytes.end(), sector.begin(), sector.end());
        const uint64_t bit = lba - first;
        // The highest bit is the first sector. 0x35 is 00110101, so of the first eight the child
        // has sectors 2, 3, 5 and 7; read from the other end it would be 0, 2, 4 and 5, so a wrong
        // bit order shows. Sectors beyond the reference's end have no place to go.
        if ((BitmapByte(size_t(bit / 8)) >> (7 - bit % 8) & 1) != 0 && (lba + 1) * Sector <= reference.size())
            std::copy(sector.begin(), sector.end(), reference.begin() + long(lba * Sector));
    }
    bytes.insert(bytes.end(), footer.begin(), footer.end());
    WriteBytes(image, bytes);
}

// Blocks of 1 MiB (2048 sectors) in a differencing VHDX: block 0 not
// present (the parent's), block 1 fully present, block 2 partly present by
// chunk 0's sector bitmap (bit 0 first), block 3 zeros.
void GiveVhdxChildBlocks(const fs::path& image, Bytes& reference) {
    fs::rename(image, image.parent_path() / "p0.vhdx");
    ASSERT_NO_FATAL_FAILURE(MakeDifferencingVhdx(image, image.parent_path() / "p0.vhdx"));
    Bytes bytes = ReadBytes(image);
    const size_t bat = VhdxLayoutOf(bytes).bat;
    constexpr uint64_t MiB = 1 << 20;
    constexpr uint64_t BlockSectors = MiB / Sector;
    // Grows the file by one block on a MiB boundary and returns the block's offset with the state
    // in its low bits, which is a finished table entry. From 5.5 MiB the file is rounded up to 6
    // and grows to 7, and the block begins at 6 MiB.
    const auto append = [&](uint64_t state) {
        bytes.resize((bytes.size() + MiB - 1) / MiB * MiB + MiB);
        return (bytes.size() - MiB) | state;
    };
    // Block 1, then block 2, then chunk 0's bitmap.
    PutLittle(bytes, bat + 8, 8, append(6));
    // State 7 means partly present, which sends a reader to the sector bitmap. State 6 above and
    // below means that the whole block is there.
    PutLittle(bytes, bat + 16, 8, append(7));
    // With 1 MiB blocks the entry after the 4096 payload entries of chunk 0 is that of its bitmap,
    // so it is entry 4096.
    PutLittle(bytes, bat + 8 * 4096, 8, append(6));
    // State 2 is a block of zeros and needs no place in the file. It hides the parent's data
    // without any of its own.
    PutLittle(bytes, bat + 24, 8, 2);
    // The bitmap was appended last, so it is the last MiB of the file. Another append after it
    // would break this.
    const size_t bitmap = bytes.size() - MiB;
    for (uint64_t lba = BlockSectors; lba < 3 * BlockSectors; ++lba) {
        // Takes the entry written above, drops the state bits for the file offset and adds the
        // sector's place within the block.
        const size_t at = size_t(GetLittle(bytes, bat + 8 * size_t(lba / BlockSectors), 8) & ~uint64_t{7}) +
                          size_t(lba % BlockSectors * Sector);
        FillOwn(&bytes[at], lba, lba < 2 * BlockSectors ? 0x51 : 0x6A);
        // Below block 2 this wraps around to a huge number. The value is not used there, as the
        // next two lines test the sector number first.
        const size_t bit = size_t(lba - 2 * BlockSectors);
        // The lowest bit is the first sector, the opposite of VHD. With 0x35 the child has sectors
        // 0, 2, 4 and 5 of each eight in the mixed part.
        const bool own = lba < 2 * BlockSectors || (BitmapByte(bit / 8) >> bit % 8 & 1) != 0;
        // Written once for each eight sectors. The bitmap counts from the start of the chunk and
        // not of the block, so the bits of block 2 begin at byte 4096 / 8 = 512.
        if (lba >= 2 * BlockSectors && bit % 8 == 0) bytes[bitmap + size_t(lba / 8)] = BitmapByte(bit / 8);
        if (own && (lba + 1) * Sector <= reference.size())
            std::copy_n(&bytes[at], Sector, reference.begin() + long(lba * Sector));
    }
    // Block 3 covers the disk from 3 MiB on, where the raw disk has patterns. The reference gets
    // zeros there, so reading through to the parent would be noticed.
    for (uint64_t lba = 3 * BlockSectors; lba < 4 * BlockSectors && (lba + 1) * Sector <= reference.size();
         ++lba)
        std::fill_n(reference.begin() + long(lba * Sector), Sector, uint8_t{0});
    WriteBytes(image, bytes);
}

struct OwnSectorsRow {
    const char* name;
    const char* recipe;  // the parent
    // Makes the child in the image's place and changes the reference to match, both in one call.
    void (*give)(const fs::path& image, Bytes& reference);
};

void PrintTo(const OwnSectorsRow& row, std::ostream* out) { *out << row.name; }

// The same child over a dynamic and over a fixed parent, since the sectors the child lacks are
// then found by two different ways of reading.
const OwnSectorsRow OwnSectorsRows[] = {
    {"VhdOverADynamicParent", VhdDynamic, GiveVhdChildABlock},
    {"VhdOverAFixedParent", "qemu-img convert -O vpc -o subformat=fixed \"$RAW\" \"$OUT\"",
     GiveVhdChildABlock},
    {"VhdxOverADynamicParent", Vhdx1M, GiveVhdxChildBlocks},
    {"VhdxOverAFixedParent", "qemu-img convert -O vhdx -o subformat=fixed \"$RAW\" \"$OUT\"",
     GiveVhdxChildBlocks},
};

class DifferencingDisks : public ImageCase, public testing::WithParamInterface<OwnSectorsRow> {};

TEST_P(DifferencingDisks, ReadTheSectorsTheirBitmapsGiveThemAndTheRestFromTheirParent) {
    ASSERT_NO_FATAL_FAILURE(Make(GetParam().recipe, nullptr));
    // A copy, because the next step changes the reference in place and the two are then compared.
    const Bytes parent = reference_;
    // Runs outside Make and after it: the reference must hold the parent's contents before the
    // child's sectors are put over them.
    ASSERT_NO_FATAL_FAILURE(GetParam().give(folder_ / "disk.image", reference_));
    // Guards the test itself. If the child's sectors had all been outside the disk or equal to the
    // parent's, a reader that never looked at the child would pass.
    ASSERT_NE(parent, reference_) << "the child holds nothing of its own";
    const vpc::OpenedImage opened = Open();
    ASSERT_FALSE(opened.Refused()) << opened.Why();
    if (opened.Value()->Format() == vpc::ImageFormat::Vhd &&
        reference_.size() == opened.Value()->Size() + Sector)
        reference_.resize(reference_.size() - Sector);  // a fixed parent's footer, as qemu-img reads it
    ASSERT_NO_FATAL_FAILURE(ExpectReadsLikeTheReference(*opened.Value(), reference_));
}

INSTANTIATE_TEST_SUITE_P(Made, DifferencingDisks, testing::ValuesIn(OwnSectorsRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bootward::test
