/*
 * Builds cabinet bytes by hand in the order header, one folder record, file records, data blocks,
 * and also the manifest lines and manifests that match them. The header's offsets come from the
 * sizes of the other parts, so the file records and data are built first and the header last.
 */
#include "platform/cabinet/testing/cab_writer.h"

#include <cstdint>
#include <cstdio>

namespace airhop::platform::testing {

namespace {

// Low byte first; Put32 writes its low half first, so 0x12345678 comes out as 78 56 34 12.
void Put16(std::string* out, std::uint16_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}
void Put32(std::string* out, std::uint32_t v) {
  Put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  Put16(out, static_cast<std::uint16_t>(v >> 16));
}

std::string Slashes(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

}  // namespace

std::string WriteCabinet(const std::vector<CabFile>& files) {
  constexpr std::uint32_t kBlock = 32768;
  std::string stream;
  std::string entries;
  for (const CabFile& f : files) {
    // Each file record is 16 bytes of fields, then the name as given and a NUL; the offset is
    // where the file starts in the one uncompressed stream.
    Put32(&entries, static_cast<std::uint32_t>(f.data.size()));
    Put32(&entries, static_cast<std::uint32_t>(stream.size()));
    Put16(&entries, 0);       // folder
    Put16(&entries, 0x5B8E);  // date
    Put16(&entries, 0x5486);  // time
    Put16(&entries, 0x20);    // archive attribute
    entries += f.name;
    entries.push_back('\0');
    stream += f.data;
  }
  const std::uint32_t blocks = static_cast<std::uint32_t>((stream.size() + kBlock - 1) / kBlock);
  // The header written below is 36 bytes (a 4-byte signature, five 32-bit fields, two single
  // bytes, five 16-bit fields), and the one folder record is 8 bytes.
  const std::uint32_t files_at = 36 + 8;
  const std::uint32_t data_at = files_at + static_cast<std::uint32_t>(entries.size());
  std::string data;
  // Each block has an 8-byte header with no checksum and equal stored and expanded sizes; 32768
  // fits the 16-bit fields. kMedia's 70045 bytes give blocks of 32768, 32768 and 4509.
  for (std::size_t at = 0; at < stream.size(); at += kBlock) {
    const std::string piece = stream.substr(at, kBlock);
    Put32(&data, 0);  // no checksum
    Put16(&data, static_cast<std::uint16_t>(piece.size()));
    Put16(&data, static_cast<std::uint16_t>(piece.size()));
    data += piece;
  }
  std::string cab = "MSCF";
  Put32(&cab, 0);
  // The total size: everything before the data plus the data blocks.
  Put32(&cab, data_at + static_cast<std::uint32_t>(data.size()));
  Put32(&cab, 0);
  Put32(&cab, files_at);
  Put32(&cab, 0);
  cab.push_back(3);
  cab.push_back(1);
  Put16(&cab, 1);  // folders
  Put16(&cab, static_cast<std::uint16_t>(files.size()));
  Put16(&cab, 0);  // flags
  Put16(&cab, 0);  // set
  Put16(&cab, 0);  // number in set
  Put32(&cab, data_at);
  Put16(&cab, static_cast<std::uint16_t>(blocks));
  Put16(&cab, 0);  // no compression
  return cab + entries + data;
}

std::string ManifestLine(const std::string& name, const std::string& data, unsigned mode) {
  char octal[8];
  // Zero-padded octal: 0644 prints as "0644", as ParseLine requires.
  std::snprintf(octal, sizeof octal, "%04o", mode);
  return HexOf(Sha256Of(data)) + " " + std::to_string(data.size()) + " " + octal + " " + Slashes(name) + "\n";
}

Manifest ManifestOf(const std::vector<CabFile>& files, unsigned mode) {
  Manifest manifest;
  // Add's result is ignored, so each name the manifest refuses is simply absent.
  for (const CabFile& f : files) manifest.Add(Slashes(f.name), ManifestEntry{Sha256Of(f.data), f.data.size(), mode});
  return manifest;
}

}  // namespace airhop::platform::testing
