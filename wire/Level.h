#pragma once

#include "Codec.h"

#include "platform/Folder.h"

#include <QByteArray>

#include <ctime>
#include <optional>
#include <vector>

namespace kalvex::wire {

// What a listing says of the folder itself.
struct FolderInfo {
    std::optional<platform::FolderId> id;
    bool numbersEachSpelling = false;
};
FolderInfo FolderInfoOf(const platform::Folder& folder);
void EncodeFolderInfo(Encoder& out, const FolderInfo& info);
FolderInfo DecodeFolderInfo(Decoder& in);

// One folder level as the agent lists it: a failure to open or read it, or its entries in the
// order of names.
struct Level {
    QByteArray path;
    int error = 0;
    FolderInfo info;
    std::vector<platform::DirEntry> entries;
};
void EncodeLevel(Encoder& out, const Level& level);
Level DecodeLevel(Decoder& in);

// What goes before the content of an entry that is copied: a file or a link, with what the
// copy keeps of it.
struct EntryHead {
    platform::EntryKind kind = platform::EntryKind::File;
    unsigned permissions = 0;
    std::timespec modified{};
    QByteArray link;  // the target of a link
};
void EncodeHead(Encoder& out, const EntryHead& head);
EntryHead DecodeHead(Decoder& in);

}  // namespace kalvex::wire
