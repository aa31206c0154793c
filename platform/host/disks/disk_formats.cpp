// SPDX-License-Identifier: MIT
// Disks on the host, opened by format: one table of the formats, each
// named, or told by the content where the probe's rule lets it decide
// (never by the name), and opened by its reader: raw files and block
// devices, qcow (versions 1, 2 and 3), VMDK, VHD, VHDX, VDI and QED by our
// own readers; the formats recognised and not read here are refused in one
// phrase. The probe's rule, the one place that decides a disk's format,
// follows the table.
#include "platform/host/disks/disk_formats.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/base/quoting.h"
#include "platform/host/disks/image_probe.h"
#include "platform/host/disks/qcow/qcow1_image.h"
#include "platform/host/disks/qcow/qcow2_image.h"
#include "platform/host/disks/qed/qed_image.h"
#include "platform/host/disks/raw/raw_image.h"
#include "platform/host/disks/vdi/vdi_image.h"
#include "platform/host/disks/vhd/vhd_image.h"
#include "platform/host/disks/vhdx/vhdx_image.h"
#include "platform/host/disks/vmdk/vmdk_image.h"

namespace bootward::vpc {
namespace {

OpenedImage OpenRaw(std::unique_ptr<DiskFile> file, const Look& look, const ImageChain&) {
    return OpenRawImage(*file, look.firstLength == ProbedSectorSize ? look.first.data() : nullptr);
}

ProbedSectors Probed(const Look& look) {
    return {{look.first.data(), look.firstLength}, {look.last.data(), look.haveLast ? look.last.size() : 0}};
}

OpenedImage OpenVhd(std::unique_ptr<DiskFile> file, const Look& look, const ImageChain& chain) {
    return OpenVhdImage(std::move(file), VhdRounding(look), Probed(look), chain);
}

// A fixed VHD told by its footer alone: the file before the footer, raw.
OpenedImage OpenFixedVhd(std::unique_ptr<DiskFile> file, const Look& look) {
    const uint64_t size = file->Size() - ProbedSectorSize;
    return OpenRawData(*file, ImageFormat::Vhd, size, VhdRounding(look),
                       look.firstLength == ProbedSectorSize ? look.first.data() : nullptr);
}

OpenedImage OpenVhdx(std::unique_ptr<DiskFile> file, const Look&, const ImageChain& chain) {
    return OpenVhdxImage(std::move(file), chain);
}

// qcow's two rows share the magic and are told by the version field after
// it: version 1 is qcow, every other one (2 and 3, and those no reader
// knows, which the qcow2 reader refuses by number) qcow2.
bool QcowOfVersion1(const Look& look) {
    return Starts(look, 0, "QFI\xFB") && look.firstLength >= 8 && look.first[4] == 0 && look.first[5] == 0 &&
           look.first[6] == 0 && look.first[7] == 1;
}

bool Qcow2Header(const Look& look) { return Starts(look, 0, "QFI\xFB") && !QcowOfVersion1(look); }

OpenedImage OpenQcow1(std::unique_ptr<DiskFile> file, const Look&, const ImageChain& chain) {
    return OpenQcow1Image(std::move(file), chain);
}

OpenedImage OpenQcow2(std::unique_ptr<DiskFile> file, const Look&, const ImageChain& chain) {
    return OpenQcow2Image(std::move(file), chain);
}

OpenedImage OpenVmdk(std::unique_ptr<DiskFile> file, const Look&, const ImageChain& chain) {
    return OpenVmdkImage(std::move(file), chain);
}

OpenedImage OpenVdi(std::unique_ptr<DiskFile> file, const Look&, const ImageChain&) {
    return OpenVdiImage(std::move(file));
}

OpenedImage OpenQed(std::unique_ptr<DiskFile> file, const Look&, const ImageChain& chain) {
    return OpenQedImage(std::move(file), chain);
}

// Every format, in the order of ImageFormat: its names, how the probe
// tells its header (and a footer), qemu-img's names, its extension, its
// reader or the words of its refusal, and the reader of a footer's data.
constexpr DiskFormat DiskFormats[] = {
    {ImageFormat::Raw, "raw", "raw", nullptr, nullptr, "raw", "raw", OpenRaw, "", nullptr},
    {ImageFormat::Vhd, "vhd", "VHD", VhdFooterAtStart, VhdFooterAtEnd, "vpc", "vhd", OpenVhd, "",
     OpenFixedVhd},
    {ImageFormat::Vhdx, "vhdx", "VHDX", [](const Look& look) { return Starts(look, 0, "vhdxfile"); }, nullptr,
     "vhdx", "vhdx", OpenVhdx, "", nullptr},
    // Two rows of one name: a format named "qcow" (or "qcow2") is either,
    // as its header's version says.
    {ImageFormat::Qcow, "qcow", "qcow", QcowOfVersion1, nullptr, "qcow", "qcow", OpenQcow1, "", nullptr},
    {ImageFormat::Qcow2, "qcow", "qcow", Qcow2Header, nullptr, "qcow2", "qcow2", OpenQcow2, "", nullptr},
    {ImageFormat::Vmdk, "vmdk", "VMDK",
     [](const Look& look) {
         return Starts(look, 0, "KDMV") || Starts(look, 0, "COWD") ||
                TellsVmdkDescriptor(look.first.data(), look.firstLength, look.firstLength < ProbedSectorSize);
     },
     nullptr, "vmdk", "vmdk", OpenVmdk, "", nullptr},
    {ImageFormat::Vdi, "vdi", "VDI", [](const Look& look) { return FirstSector32(look, 0x40) == 0xBEDA107F; },
     nullptr, "vdi", "vdi", OpenVdi, "", nullptr},
    {ImageFormat::Qed, "qed", "QED",
     [](const Look& look) { return Starts(look, 0, std::string_view("QED\0", 4)); }, nullptr, "qed", "qed",
     OpenQed, "", nullptr},
    {ImageFormat::Parallels, "parallels", "Parallels",
     [](const Look& look) {
         return Starts(look, 0, "WithoutFreeSpace") || Starts(look, 0, "WithouFreSpacExt");
     },
     nullptr, "", "hdd", nullptr, "a Parallels image", nullptr},
    // A LUKS container (version 1 or 2) holds its disk encrypted: read as
    // raw, its sectors would be its header and ciphertext.
    {ImageFormat::Luks, "luks", "LUKS", [](const Look& look) { return Starts(look, 0, "LUKS\xBA\xBE"); },
     nullptr, "", "luks", nullptr, "a LUKS encrypted image", nullptr},
};

constexpr bool DiskFormatsInOrder() {
    for (size_t index = 0; index < std::size(DiskFormats); ++index)
        if (static_cast<size_t>(DiskFormats[index].format) != index) return false;
    return true;
}
static_assert(DiskFormatsInOrder(), "DiskFormats is indexed by ImageFormat");

// The format whose header the first sector holds; null for none.
const DiskFormat* HeaderIn(const Look& look) {
    for (const DiskFormat& format : DiskFormats)
        if (format.told != nullptr && format.told(look)) return &format;
    return nullptr;
}

// The format the disk's bytes tell: a header in the first sector, else a
// footer alone in the last (any disk may end in bytes that happen to look
// like one), else raw.
const DiskFormat& Told(const Look& look) {
    if (const DiskFormat* header = HeaderIn(look)) return *header;
    for (const DiskFormat& format : DiskFormats)
        if (format.toldByFooter != nullptr && format.toldByFooter(look)) return format;
    return DiskFormatOf(ImageFormat::Raw);
}

bool Recorded(std::string_view names, std::string_view format) {
    while (!names.empty()) {
        const size_t blank = names.find(' ');
        if (names.substr(0, blank) == format) return true;
        if (blank == std::string_view::npos) break;
        names.remove_prefix(blank + 1);
    }
    return false;
}

// The format that an image records as its parent's by `name`.
const DiskFormat* RecordedFormat(std::string_view name) {
    for (const DiskFormat& format : DiskFormats)
        if (Recorded(format.recordedAs, name)) return &format;
    return nullptr;
}

// --- The probe's rule ---
//
// How a drive's disk's format is decided, step by step: the first step
// that decides, decides. No step lets bytes that a guest (or a virus in
// it) can write choose how the PC's own disk is read: a raw disk's first
// and last sectors are the guest's, so a block device is raw, a first
// sector that the PC would boot and that is also a format's header is
// refused, and a footer found only in the last sector gives the data
// before it, read raw, which is what the PC reads of a raw disk. A new
// format is a row of DiskFormats: the rule takes it from there.

// What a step decided: the format and the step; or a refusal in their
// place (a phrase about the disk: "is both a boot sector and ...").
struct Decision {
    const DiskFormat* format = nullptr;
    FormatSource source = FormatSource::Nothing;
};
using Decided = Refusable<Decision>;

// What the steps look at: the disk's file, the format named for it, and
// its first and last sectors (read once, before the first step that needs
// them).
struct Probing {
    const DiskFile& file;
    std::optional<ImageFormat> named;
    Look look;
};

// The header's name in the refusal: qcow2 by the name it is known by.
std::string HeaderName(const DiskFormat& format) {
    if (format.format == ImageFormat::Qcow2) return "qcow2";
    return std::string(format.title);
}

struct ProbeStep {
    bool readsContent;  // whether the step looks at the disk's sectors
    std::optional<Decided> (*decide)(const Probing& probing);
};

constexpr ProbeStep ProbeRule[] = {
    // A named format wins: the machine file's format, --drive L:FORMAT=.
    {false,
     [](const Probing& probing) -> std::optional<Decided> {
         if (!probing.named) return std::nullopt;
         return Decision{&DiskFormatOf(*probing.named), FormatSource::Named};
     }},
    // A block device, a loop device included, is raw: the PC's disk.
    {false,
     [](const Probing& probing) -> std::optional<Decided> {
         if (probing.file.Identity().blockDevice == 0) return std::nullopt;
         return Decision{&DiskFormatOf(ImageFormat::Raw), FormatSource::BlockDevice};
     }},
    // A first sector that ends in 55h AAh, as a sector the PC boots, and
    // also holds a format's header is refused: which it is must be named.
    {true,
     [](const Probing& probing) -> std::optional<Decided> {
         const DiskFormat* header = HeaderIn(probing.look);
         if (header == nullptr || !EndsAsBootSector(probing.look)) return std::nullopt;
         return Refusal("is both a boot sector and a " + HeaderName(*header) + " header: name its format");
     }},
    // A format's header in the first sector.
    {true,
     [](const Probing& probing) -> std::optional<Decided> {
         const DiskFormat* header = HeaderIn(probing.look);
         if (header == nullptr) return std::nullopt;
         return Decision{header, FormatSource::Header};
     }},
    // A footer alone in the last sector (a fixed VHD; a dynamic or
    // differencing VHD has its copy at the start): the data before it, raw.
    {true,
     [](const Probing& probing) -> std::optional<Decided> {
         for (const DiskFormat& format : DiskFormats)
             if (format.toldByFooter != nullptr && format.toldByFooter(probing.look))
                 return Decision{&format, FormatSource::Footer};
         return std::nullopt;
     }},
    // Nothing told: raw.
    {true,
     [](const Probing&) -> std::optional<Decided> {
         return Decision{&DiskFormatOf(ImageFormat::Raw), FormatSource::Nothing};
     }},
};

Decided Decide(Probing& probing) {
    bool looked = false;
    for (const ProbeStep& step : ProbeRule) {
        if (step.readsContent && !looked) {
            probing.look = LookAt(probing.file);
            looked = true;
        }
        if (std::optional<Decided> decided = step.decide(probing)) return std::move(*decided);
    }
    return Decision{&DiskFormatOf(ImageFormat::Raw), FormatSource::Nothing};
}

// Opens the disk in `file` in `format`; the problem is a phrase about the
// disk ("is a ... image that ...").
OpenedImage OpenAs(std::unique_ptr<DiskFile> file, const DiskFormat& format, const Look& look,
                   const ImageChain& chain) {
    if (format.open == nullptr)
        return Refusal("is " + std::string(format.refusal) + ", which cannot be read here");
    return format.open(std::move(file), look, chain);
}

}  // namespace

const DiskFormat& DiskFormatOf(ImageFormat format) { return DiskFormats[static_cast<size_t>(format)]; }

std::optional<ImageFormat> FormatNamed(std::string_view name) {
    for (const DiskFormat& format : DiskFormats)
        if (format.name == name || Recorded(format.recordedAs, name)) return format.format;
    return std::nullopt;
}

std::string FormatNames(std::string_view separator) {
    std::vector<std::string_view> names;
    const auto add = [&names](std::string_view name) {
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    };
    for (const DiskFormat& format : DiskFormats) {
        std::string_view others = format.recordedAs;
        add(format.name);
        while (!others.empty()) {
            const size_t blank = others.find(' ');
            add(others.substr(0, blank));
            if (blank == std::string_view::npos) break;
            others.remove_prefix(blank + 1);
        }
    }
    std::string joined;
    for (const std::string_view name : names)
        joined += (joined.empty() ? "" : std::string(separator)) + std::string(name);
    return joined;
}

std::string_view FormatName(ImageFormat format) { return DiskFormatOf(format).name; }

std::string_view ConverterName(ImageFormat format) {
    const std::string_view names = DiskFormatOf(format).recordedAs;
    return names.substr(0, names.find(' '));
}

namespace {

// The titles of the formats read here (or of those refused), each once (qcow
// is one title for two readers), in the table's order.
std::string Titles(std::string_view separator, bool read) {
    std::string titles;
    for (const DiskFormat& format : DiskFormats) {
        if (format.format == ImageFormat::Raw || (format.open != nullptr) != read) continue;
        if (&format != DiskFormats && (&format - 1)->title == format.title) continue;
        if (!titles.empty()) titles += separator;
        titles += format.title;
    }
    return titles;
}

}  // namespace

std::string FormatTitles(std::string_view separator) { return Titles(separator, true); }

std::string RefusedFormatTitles(std::string_view separator) { return Titles(separator, false); }

namespace {

// A refusal deep in a chain of parent images names every image on the way
// down ("... its parent image 'b' is a qcow image that cannot be used: its
// parent image 'c' ..."): a line of thousands of characters for a long
// chain. The message keeps the image, its parent and the last image, the ones
// between counted in their place; the files are untouched.
std::string ShortenedChain(const std::string& refusal) {
    constexpr std::string_view Step = ": its parent image ";
    constexpr size_t Kept = 1;
    std::vector<size_t> steps;
    for (size_t at = refusal.find(Step); at != std::string::npos; at = refusal.find(Step, at + Step.size()))
        steps.push_back(at);
    if (steps.size() <= Kept + 2) return refusal;
    const size_t between = steps.size() - Kept - 1;
    return refusal.substr(0, steps[Kept]) + ": ... (" + std::to_string(between) + " parent images more) ..." +
           refusal.substr(steps.back());
}

// The way out of a refusal: a raw copy, which for an encrypted image needs
// its passphrase.
std::string WayOutOf(const std::filesystem::path& path, const DiskFormat& format,
                     const std::string& refusal) {
    if (format.format == ImageFormat::Luks) return EncryptedWayOut(path, "luks", "key-secret");
    if (refusal == QcowEncrypted)
        return EncryptedWayOut(path, ConverterName(format.format), "encrypt.key-secret");
    return WayOut(path);
}

}  // namespace

OpenedImage OpenDiskImage(const std::filesystem::path& path, std::optional<ImageFormat> named,
                          DiskFileObserver observer) {
    OpenedFile opened = OpenDiskFile(path.string(), std::move(observer));
    if (opened.Refused()) return std::move(opened).TakeRefusal();
    Probing probing{*opened.Value(), named, {}};
    Decided decided = Decide(probing);
    if (decided.Refused()) return std::move(decided).SaidOf(Quoted(path));
    const Decision decision = decided.Value();
    const DiskFormat* chosen = decision.format;
    // A format named for a disk that is not in it is refused, not read as
    // something it is not; raw is every disk. A name of two rows (qcow) is
    // the row whose header the disk holds.
    if (decision.source == FormatSource::Named && chosen->told != nullptr) {
        probing.look = LookAt(*opened.Value());
        const DiskFormat* header = HeaderIn(probing.look);
        if (header != nullptr && header->name == chosen->name) chosen = header;
    }
    const DiskFormat& format = *chosen;
    if (decision.source == FormatSource::Named && format.told != nullptr) {
        if (!format.told(probing.look) &&
            !(format.toldByFooter != nullptr && format.toldByFooter(probing.look)))
            return Refusal(Quoted(path) + " is not a " + std::string(format.title) +
                           " image, as its format " + "is named; name the format it is in");
    }
    OpenedImage image = decision.source == FormatSource::Footer
                            ? format.openData(std::move(opened).Value(), probing.look)
                            : OpenAs(std::move(opened).Value(), format, probing.look, ImageChain{});
    // A reader's refusal that gives its own way out carries it after "; ".
    if (image.Refused()) {
        const std::string& why = image.Why();
        Refusal refused(ShortenedChain(why));
        if (why.find("; ") == std::string::npos)
            refused = std::move(refused).Advising(WayOutOf(path, format, why));
        return std::move(refused).SaidOf(Quoted(path));
    }
    image.Value()->DecidedBy(decision.source);
    return image;
}

void DiskImage::SetBeneath(std::unique_ptr<DiskImage> beneath) {
    files_.insert(files_.end(), beneath->Files().begin(), beneath->Files().end());
    beneath_ = std::move(beneath);
}

TransferResult DiskImage::ReadBeneath(uint64_t offset, uint8_t* data, uint32_t length) {
    DiskImage* beneath = beneath_.get();
    const uint64_t beneathSize = beneath ? beneath->Size() : 0;
    const uint32_t inBeneath =
        offset >= beneathSize ? 0 : static_cast<uint32_t>(std::min<uint64_t>(length, beneathSize - offset));
    if (inBeneath > 0)
        if (const TransferResult result = beneath->Read(offset, data, inBeneath);
            result != TransferResult::Done) {
            readProblem_ = beneath->ReadProblem();
            return result == TransferResult::PastTheEnd ? TransferResult::Unreadable : result;
        }
    std::memset(data + inBeneath, 0, length - inBeneath);
    return TransferResult::Done;
}

OpenedImage OpenParentImage(const std::string& name, const DiskFile& child, std::string_view format,
                            const ImageChain& chain) {
    ImageChain above = chain;
    above.files.push_back(child.Identity());
    above.depth += 1;
    if (above.depth > MaxParentDepth)
        return Refusal("its chain of parent images is deeper than " + std::to_string(MaxParentDepth));
    OpenedFile opened = OpenDiskFile(name, &child);
    if (opened.Refused()) return std::move(opened).Context("its parent image cannot be used");
    const std::string named = "its parent image " + opened.Value()->Named();
    for (const FileIdentity& file : above.files)
        if (SameFile(file, opened.Value()->Identity()))
            return Refusal(named + " is an image above it: the chain of parent images loops");
    const DiskFormat* recorded = format.empty() ? nullptr : RecordedFormat(format);
    if (!format.empty() && recorded == nullptr)
        return Refusal(named + " is recorded in format '" + std::string(format) +
                       "', which cannot be read here");
    const Look look =
        recorded != nullptr && recorded->format == ImageFormat::Raw ? Look{} : LookAt(*opened.Value());
    const DiskFormat& told = Told(look);
    const DiskFormat& content = recorded != nullptr ? *recorded : told;
    if (content.format != told.format)
        return Refusal(named + " is not the " + std::string(format) + " image it is recorded as");
    OpenedImage image = OpenAs(std::move(opened).Value(), content, look, above);
    if (image.Refused()) return std::move(image).SaidOf(named);
    return image;
}

}  // namespace bootward::vpc
