// One projector's capability set: the eleven capability records, one of each type, with the
// defaults of the known projector platforms, typed queries, the encoding choice and the size and
// depth in which the projector wants the picture.
//
// The main program builds a set from the projector's capability block (parse) or, for a projector
// that sends no block, from its platform and firmware text (setClientIdentity), and owns it for the
// whole session. The engine reads the same object through a pointer; it never frees it. The set
// has no lock: it is filled before it is handed over and only read afterwards.
//
// A copy is an exact clone: the same records, the same label, the same platform-defaults flag;
// the platform defaults are not applied to the copy a second time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/capability/capability_entries.h"
#include "common/capability/capability_record.h"
#include "common/capability/fixed_records.h"
#include "common/capability/list_records.h"

namespace airhop {

class CCapability {
 public:
  static constexpr int kRecordCount = 11;
  // The largest picture width or height.
  static constexpr int kMaxSize = 0x4000;
  // A block follows the 26-byte first record inside the 512-byte body of the capability message.
  static constexpr int kMaxBlockSize = 486;
  // Platforms below this one are the older platforms.
  static constexpr int kNewPlatform = 5;

  CCapability();
  CCapability(const std::uint8_t* block, std::size_t byteCount);
  explicit CCapability(ByteSpan block);
  CCapability(std::uint8_t platform, std::uint8_t variation, const std::string& firmware);
  // Reads the whole file and parses it; a file that cannot be read leaves the default records.
  explicit CCapability(const std::filesystem::path& file);
  CCapability(const CCapability& other);
  CCapability& operator=(const CCapability& other);
  ~CCapability();

  // The eleven default records in type order, the defaults flag clear.
  void buildDefaults();
  // Rebuilds the set from a block. A block whose first record is not of type 0 leaves the default
  // records (no platform defaults). Nothing is read outside [block, block + byteCount).
  void parse(const std::uint8_t* block, std::size_t byteCount);
  void parse(ByteSpan block) { parse(block.data(), block.size()); }
  // Defaults, then platform, variation and firmware text, then the platform defaults.
  void setClientIdentity(std::uint8_t platform, std::uint8_t variation, const std::string& firmware);
  // Fills in what the known platforms (0 to 8) do not state; runs once per build.
  void applyPlatformDefaults();
  bool isPlatformDefaultsApplied() const { return m_bPlatformDefaultsApplied; }
  // Sets the AllCapability payload size to the block length minus 3 and returns that size.
  int updateSize();
  // The whole block. The outer length always counts the records written after it.
  ByteVector toBytes() const;

  // The record of a type 0 to 10; nullptr for any other type.
  CapabilityRecord* findRecord(int type);
  const CapabilityRecord* findRecord(int type) const;
  AllCapability& allCapability();
  const AllCapability& allCapability() const;
  ClientIdentifier& clientIdentifier();
  const ClientIdentifier& clientIdentifier() const;
  GXFirmwareVersion& firmwareVersion();
  const GXFirmwareVersion& firmwareVersion() const;
  PanelResolution& panelResolution();
  const PanelResolution& panelResolution() const;
  FramebufferResolution& framebufferResolution();
  const FramebufferResolution& framebufferResolution() const;
  SupportRectEncoding& supportRectEncoding();
  const SupportRectEncoding& supportRectEncoding() const;
  SupportMovieEncoding& supportMovieEncoding();
  const SupportMovieEncoding& supportMovieEncoding() const;
  SupportAudioEncoding& supportAudioEncoding();
  const SupportAudioEncoding& supportAudioEncoding() const;
  ProjectorFunction& projectorFunction();
  const ProjectorFunction& projectorFunction() const;
  MovieSendingFormat& movieSendingFormat();
  const MovieSendingFormat& movieSendingFormat() const;
  MultiPC& multiPC();
  const MultiPC& multiPC() const;

  const std::string& getLabel() const { return m_strLabel; }
  void setLabel(const std::string& label) { m_strLabel = label; }

  // Entries added through the set keep the outer length up to date; each returns the add's result.
  int addMaxResolution(const MaxResolution& entry);
  int addMaxResolution(std::uint8_t colorID, std::uint16_t width, std::uint16_t height);
  int addRectEncoding(const RectEncoding& entry);
  int addRectEncoding(std::uint8_t rfbEncodingType, std::uint8_t subEncodingType,
                      std::uint16_t alignX, std::uint16_t alignY, std::uint16_t rectUnitW,
                      std::uint16_t rectUnitH, std::uint16_t rectMinW, std::uint16_t rectMinH,
                      std::uint16_t rectMaxW, std::uint16_t rectMaxH, std::uint16_t thrput,
                      std::uint16_t alignPic);
  int addMovieFormat(const MovieFormat& entry);
  int addMovieFormat(std::uint8_t videoFormat, std::uint8_t reserved1, std::uint8_t audioFormat,
                     std::uint8_t reserved3, std::uint16_t maxWidth, std::uint16_t maxHeight,
                     std::uint8_t maxBitRate, std::uint8_t maxFrameRate, std::uint8_t interlace,
                     std::uint8_t reserved11);

  // ClientIdentifier, GXFirmwareVersion, PanelResolution.
  std::uint8_t getPlatform() const { return clientIdentifier().getPlatform(); }
  std::uint8_t getVariation() const { return clientIdentifier().getVariation(); }
  const std::string& getFirmwareVersion() const { return firmwareVersion().getVersion(); }
  std::uint16_t getPanelWidth() const { return panelResolution().getWidth(); }
  std::uint16_t getPanelHeight() const { return panelResolution().getHeight(); }
  bool isOlderPlatform() const { return getPlatform() < kNewPlatform; }

  // SupportRectEncoding.
  bool supports(int rfbEncodingType, int subEncodingType) const;
  bool supports(int code) const;
  bool isSupportRAW32() const { return supports(0, 0); }
  bool isSupportRAW16() const { return supports(0, 1); }
  bool isSupportRAW24() const { return supports(0, 2); }
  bool isSupportZLIB() const { return supports(6, 0); }
  bool isSupportJPEGALIGNED() const { return supports(7, 6); }
  bool isSupportRAWEXALIGNED() const { return supports(7, 7); }
  bool isSupportJPEG() const { return supports(7, 9); }
  bool isSupportVOK() const { return supports(7, 11); }
  bool isSupportLZO() const { return supports(7, 12); }
  bool isSupportRAWEX() const { return supports(7, 13); }
  int getCommonAlignX() const { return supportRectEncoding().getCommonAlignX(); }
  int getCommonAlignY() const { return supportRectEncoding().getCommonAlignY(); }
  int getCommonRectUnitW() const { return supportRectEncoding().getCommonRectUnitW(); }
  int getCommonRectUnitH() const { return supportRectEncoding().getCommonRectUnitH(); }
  int getCommonRectMinW() const { return supportRectEncoding().getCommonRectMinW(); }
  int getCommonRectMinH() const { return supportRectEncoding().getCommonRectMinH(); }
  int getCommonRectMaxW() const { return supportRectEncoding().getCommonRectMaxW(); }
  int getCommonRectMaxH() const { return supportRectEncoding().getCommonRectMaxH(); }
  int getCommonThrput() const { return supportRectEncoding().getCommonThrput(); }
  int getCommonAlignPic() const { return supportRectEncoding().getCommonAlignPic(); }

  // SupportMovieEncoding.
  bool isSupportMovieSending() const { return supportMovieEncoding().isSupportMovieSending(); }
  bool isSupportMPEG2() const { return supportMovieEncoding().isSupportMPEG2(); }
  bool isSupportWMV9() const { return supportMovieEncoding().isSupportWMV9(); }
  bool isSupportMPEG4ASP() const { return supportMovieEncoding().isSupportMPEG4ASP(); }
  bool isSupportMPEG4AVC() const { return supportMovieEncoding().isSupportMPEG4AVC(); }

  // SupportAudioEncoding.
  bool isSupportAudioSending() const { return supportAudioEncoding().isSupportAudioSending(); }
  bool isSupportAudioRAW() const { return supportAudioEncoding().isSupportAudioRAW(); }
  bool isSupportAudioMP3() const { return supportAudioEncoding().isSupportAudioMP3(); }
  bool isSupportAudioWMA() const { return supportAudioEncoding().isSupportAudioWMA(); }
  bool isSupportAudioULAW() const { return supportAudioEncoding().isSupportAudioULAW(); }
  int getAudioRAW_Frequency() const { return supportAudioEncoding().getAudioRAW_Frequency(); }
  int getAudioRAW_Quantize() const { return supportAudioEncoding().getAudioRAW_Quantize(); }
  int getAudioRAW_Channel() const { return supportAudioEncoding().getAudioRAW_Channel(); }

  // ProjectorFunction.
  bool isSupportInterruptConnection() const { return pf().isSupportInterruptConnection(); }
  bool isSupportDynamicResolutionChange() const { return pf().isSupportDynamicResolutionChange(); }
  bool isSupportPauseAndResume() const { return pf().isSupportPauseAndResume(); }
  bool isSupportRetryConnection() const { return pf().isSupportRetryConnection(); }
  bool isSupportRectWithHeader() const { return pf().isSupportRectWithHeader(); }
  bool isSupportRectWithoutHeader() const { return pf().isSupportRectWithoutHeader(); }
  bool isRequiredSeparatedUpdateRectCommand() const {
    return pf().isRequiredSeparatedUpdateRectCommand();
  }
  bool isSupportUniDirectionalTCPConnect() const { return pf().isSupportUniDirectionalTCPConnect(); }
  bool isSupportDES() const { return pf().isSupportDES(); }
  bool isSupportAES() const { return pf().isSupportAES(); }
  bool isSupportStretchJPEG() const { return pf().isSupportStretchJPEG(); }
  bool isSupportExProtocol() const { return pf().isSupportExProtocol(); }
  bool isSupportBiDirectionalTCPKeepAlive() const {
    return pf().isSupportBiDirectionalTCPKeepAlive();
  }
  std::uint16_t getMaxRectDataSize() const { return pf().getMaxRectDataSize(); }

  // MovieSendingFormat.
  bool isSendingMode(int mask) const { return movieSendingFormat().isSendingMode(mask); }
  bool isSendingModeVLC() const { return isSendingMode(MovieSendingFormat::kVLC); }
  bool isSendingModeVSF() const { return isSendingMode(MovieSendingFormat::kVSF); }
  const MovieFormat* findVideoFormat(int mask) const;
  bool hasVideoFormat(int mask) const { return findVideoFormat(mask) != nullptr; }
  const std::vector<MovieFormat>& getMovieFormatList() const;

  // MultiPC.
  bool mpcIsSupport() const { return multiPC().mpcIsSupport(); }

  // Encoding choice; encoding codes, encoding::kNone when nothing fits.
  int getRawEncoding(int depth) const;
  int getJpegEncoding(int depth) const;
  int getCompressEncoding(int depth) const;
  int getBestEncoding() const;

  // The size and depth in which the projector wants the picture. Older platforms: the panel.
  // Newer ones: the panel width (height) when it equals the first frame buffer entry's, else 800
  // (600); the depth is the entry's when both match. An empty frame buffer list matches nothing.
  int getEffectiveWidth() const;
  int getEffectiveHeight() const;
  int getEffectiveDepth(int depth) const;
  // Width differs from the effective width and height from the effective height.
  bool isDifferentDataSize(int width, int height) const;
  // CCapabilityList::useDataSize for this set alone.
  bool useDataSize(int width, int height) const;

  static int getMaxWidth() { return kMaxSize; }
  static int getMaxHeight() { return kMaxSize; }
  static bool isOverMaxWidth(int width) { return width > kMaxSize; }
  static bool isOverMaxHeight(int height) { return height > kMaxSize; }
  static bool isOverMaxSize(int width, int height) {
    return isOverMaxWidth(width) || isOverMaxHeight(height);
  }

  // Each record's toString followed by "\n\n".
  std::string toString() const;
  // The label and "\n".
  void dumpLabel(std::ostream& os = std::cout) const;
  // For each record an empty line and its dump line.
  void dumpRecords(std::ostream& os = std::cout) const;
  // For each record an empty line and its bytes, one "%02x" a line.
  void dumpBytes(std::ostream& os = std::cout) const;

 private:
  const ProjectorFunction& pf() const { return projectorFunction(); }
  template <typename Record>
  Record& record();
  template <typename Record>
  const Record& record() const;

  std::vector<std::unique_ptr<CapabilityRecord>> m_records;
  std::string m_strLabel;
  bool m_bPlatformDefaultsApplied = false;
};

}  // namespace airhop
