// The stored form of .vn/base_snapshot.bin, shared by its readers and its
// writers: "VNBS" and the version byte.
//
// Version 2, the form written: the files as records of one size, in path
// order, with their texts after them, read where they lie in the file.
//   0  "VNBS", 2, three zero bytes
//   8  the checksum (records_form.h) of every byte from 16 on
//  16  the file count, u64
//  24  the text's size in bytes, u64
//  32  the commit id's size in bytes (the text's first bytes), u64
//  40  the records, kRecordSize bytes each, then the text
// A record (numbers little-endian): where the file's path lies in the text
// (u64; the hash's bytes follow it, then the relative path when one is
// stored), the path's size (u32), the mode (u32), the size (i64), the
// relative path's size (u32; kDefaultRel when none is stored: the path
// without its leading "/") and the hash's size (u32; kRawHashBit set when
// it is 32 raw bytes, else it is the hash text).
//
// Version 1, which older versions wrote and which is still read: one
// Zstandard frame holding the commit id, the entry count and the entries in
// path order. An entry is a flag byte, the length its path shares with the
// path before and the rest, the relative path when it is not the default
// one, the hash (32 raw bytes or its text), the mode unless a flag names
// it, and the size.
#ifndef VN_CLI_INTERNAL_WORKSPACE_BASE_SNAPSHOT_FORMAT_H_
#define VN_CLI_INTERNAL_WORKSPACE_BASE_SNAPSHOT_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vn::workspace::internal::snapshot {

constexpr std::string_view kMagic = "VNBS";
constexpr uint8_t kVersion = 1;
constexpr uint8_t kVersionRecords = 2;
constexpr size_t kRecordsHeader = 40;
constexpr size_t kRecordSize = 32;
constexpr uint32_t kDefaultRel = UINT32_MAX;
constexpr uint32_t kRawHashBit = 1u << 31;

// Whether data begins as a snapshot of version 2.
inline bool IsRecordsForm(std::string_view data) {
  return data.size() >= 5 && data.substr(0, 4) == kMagic &&
         static_cast<uint8_t>(data[4]) == kVersionRecords;
}

constexpr uint8_t kFlagRawHash = 1;
constexpr uint8_t kFlagRelPath = 2;
constexpr uint8_t kFlagRegular = 4;
constexpr uint8_t kFlagExecutable = 8;

// The relative path an entry has when none is stored: its path without the
// leading "/".
inline std::string_view DefaultRel(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return path;
}

}  // namespace vn::workspace::internal::snapshot

#endif  // VN_CLI_INTERNAL_WORKSPACE_BASE_SNAPSHOT_FORMAT_H_
