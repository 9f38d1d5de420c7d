/*
 * Writes and reads the records of a listing and of a copied entry's head on the frame codec. Each
 * decoder reads its fields in exactly the order its encoder writes them. Folder info is a one-byte
 * flag, then device and inode only when an id is present, then a one-byte flag for numbering each
 * spelling. A level is its path, errno as U32, folder info, the entry count, then name and status
 * for each entry.
 */
#include "Level.h"

namespace kalvex::wire {

FolderInfo FolderInfoOf(const platform::Folder& folder) {
    return {folder.Id(), folder.NumbersEachSpelling()};
}

void EncodeFolderInfo(Encoder& out, const FolderInfo& info) {
    out.U8(info.id ? 1 : 0);
    if (info.id) {
        out.U64(info.id->device).U64(info.id->inode);
    }
    out.U8(info.numbersEachSpelling ? 1 : 0);
}

FolderInfo DecodeFolderInfo(Decoder& in) {
    FolderInfo info;
    if (in.U8() != 0) {
        const quint64 device = in.U64();
        info.id = platform::FolderId{device, in.U64()};
    }
    info.numbersEachSpelling = in.U8() != 0;
    return info;
}

void EncodeLevel(Encoder& out, const Level& level) {
    out.Bytes(level.path).U32(static_cast<quint32>(level.error));
    EncodeFolderInfo(out, level.info);
    out.U32(static_cast<quint32>(level.entries.size()));
    for (const platform::DirEntry& entry : level.entries) {
        out.Bytes(entry.name).Status(entry.status);
    }
}

Level DecodeLevel(Decoder& in) {
    Level level;
    level.path = in.Bytes();
    // The int goes out as a quint32 and is cast back, so a negative value comes back unchanged.
    level.error = static_cast<int>(in.U32());
    level.info = DecodeFolderInfo(in);
    const quint32 count = in.U32();
    // The count comes from the peer; the loop stops once the decoder is no longer Ok, so a short
    // payload adds at most one entry of zeros.
    for (quint32 i = 0; i < count && in.Ok(); ++i) {
        platform::DirEntry entry;
        entry.name = in.Bytes();
        entry.status = in.Status();
        level.entries.push_back(std::move(entry));
    }
    return level;
}

void EncodeHead(Encoder& out, const EntryHead& head) {
    out.U8(static_cast<quint8>(head.kind)).U32(head.permissions).Time(head.modified);
    out.Bytes(head.link);
}

EntryHead DecodeHead(Decoder& in) {
    EntryHead head;
    head.kind = static_cast<platform::EntryKind>(in.U8());
    head.permissions = in.U32();
    head.modified = in.Time();
    head.link = in.Bytes();
    return head;
}

}  // namespace kalvex::wire
