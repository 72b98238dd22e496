// The capability sets of all projectors that show one display, answered for all of them at once:
// features every projector supports, the encoding every projector decodes, the picture size and
// depth, and the rectangle rules that make every rectangle acceptable to every projector.
//
// The list points to the sets; it never copies or frees them, and every set must outlive the
// list's use of it. A set may be added more than once; each addition counts. No lock: a list is
// filled before it is read.
//
// The common rectangle rules come back in full: least common multiples are computed in 64 bits and
// saturate at capmath::kLcmLimit instead of being cut to 16 bits. Rules that no rectangle can meet
// (an alignment or unit above the maximum, a minimum above the maximum) therefore reach the
// rectangle cutting intact, whose rule check refuses them.
#pragma once

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "common/capability/capability.h"

namespace airhop {

class CCapabilityList {
 public:
  CCapabilityList() = default;
  ~CCapabilityList() = default;

  // Appends the set; returns the new number of sets. A null pointer is not added.
  int add(const CCapability* set);
  int getCount() const { return static_cast<int>(m_sets.size()); }
  const std::vector<const CCapability*>& getSets() const { return m_sets; }

  // All-projector queries: true when every set answers true, and for an empty list.
  bool supports(int rfbEncodingType, int subEncodingType) const;
  bool supports(int code) const;
  bool isSupportJPEG() const { return supports(7, 9); }
  bool isSupportRAW32() const { return supports(0, 0); }
  bool isSupportRAW16() const { return supports(0, 1); }
  bool isSupportRAW24() const { return supports(0, 2); }
  bool isSupportZLIB() const { return supports(6, 0); }
  bool isSupportLZO() const { return supports(7, 12); }
  bool isSupportVOK() const { return supports(7, 11); }
  bool isSupportRAWEX() const { return supports(7, 13); }
  bool isSupportLZOEX() const { return supports(7, 14); }
  bool isSupportJPEGEX() const { return supports(7, 15); }
  bool isSupportJPEGALIGNED() const { return supports(7, 6); }
  bool isSupportRAWEXALIGNED() const { return supports(7, 7); }

  bool isSupportInterruptConnection() const;
  bool isSupportDynamicResolutionChange() const;
  bool isSupportPauseAndResume() const;
  bool isSupportRetryConnection() const;
  bool isSupportRectWithHeader() const;
  bool isSupportRectWithoutHeader() const;
  bool isSupportDES() const;
  bool isSupportAES() const;
  bool isSupportStretchJPEG() const;
  bool isSupportExProtocol() const;
  bool isRequiredSeparatedUpdateRectCommand() const;
  bool isSupportUniDirectionalTCPConnect() const;
  bool isSupportBiDirectionalTCPKeepAlive() const;

  bool isSendingMode(int mask) const;
  bool isSendingModeVLC() const { return isSendingMode(MovieSendingFormat::kVLC); }
  bool isSendingModeVSF() const { return isSendingMode(MovieSendingFormat::kVSF); }
  bool hasVideoFormat(int mask) const;
  bool hasMPEG2() const { return hasVideoFormat(MovieFormat::kMPEG2); }
  bool hasWMV9() const { return hasVideoFormat(MovieFormat::kWMV9); }
  bool hasMPEG4ASP() const { return hasVideoFormat(MovieFormat::kMPEG4ASP); }
  bool hasMPEG4AVC() const { return hasVideoFormat(MovieFormat::kMPEG4AVC); }
  bool hasWMV8() const { return hasVideoFormat(MovieFormat::kWMV8); }

  bool mpcIsSupport() const;
  // Every set is of an older platform (true for an empty list).
  bool isOlderPlatform() const;
  // The first set is of an older platform (false for an empty list).
  bool isFirstOlderPlatform() const;

  // The first MovieFormat with a video format bit of mask, from the first set that has one.
  const MovieFormat* findVideoFormat(int mask) const;
  // The first set's movie formats (empty for an empty list).
  const std::vector<MovieFormat>& getMovieFormatList() const;

  // Encoding codes every projector decodes; encoding::kNone when there is none.
  int getCommonRawEncoding(int depth) const;
  int getCommonJpegEncoding(int depth) const;
  int getCommonCompressEncoding(int depth) const;
  int getCommonBestEncoding() const;

  // Smallest effective width and height over the sets (the argument is not used); 0 when empty.
  int getDataWidth(int width = 0) const;
  int getDataHeight(int height = 0) const;
  int getDataBpp(int depth) const;
  bool useDataSize(int width, int height) const;
  bool isOverMaxSize(int width, int height) const;
  // The width differs from getDataWidth and the height from getDataHeight.
  bool isDifferentDataSize(int width, int height) const;

  // Common rectangle rules (see the file comment); 0 when no set has a nonzero value.
  int getCommonAlignX() const;
  int getCommonAlignY() const;
  int getCommonRectUnitW() const;
  int getCommonRectUnitH() const;
  int getCommonRectMinW() const;
  int getCommonRectMinH() const;
  int getCommonRectMaxW() const;
  int getCommonRectMaxH() const;
  int getCommonThrput() const;
  int getCommonAlignPic() const;

  // Smallest nonzero MaxRectDataSize; 0 when no set has one.
  int getCommonMaxRectDataSize() const;
  // Multi-PC limits; zeros take part, an empty list gives 0.
  int getCommonMpcMaxVersion() const;  // smallest
  int getCommonMpcMinVersion() const;  // largest
  int getCommonMpcMaxUser() const;     // smallest
  int getCommonMpcMaxDisplay() const;  // smallest
  int getCommonMpcMaxAudio() const;    // smallest

  // Each set's toString followed by "\n\n".
  std::string toString() const;
  // For each set: a line of 40 '=', the set's record dump, the line again.
  void dumpRecords(std::ostream& os = std::cout) const;
  // For each set: an empty line and the set's byte dump.
  void dumpBytes(std::ostream& os = std::cout) const;

 private:
  template <typename Query>
  bool all(Query query) const;
  bool isNewPlatform() const;

  std::vector<const CCapability*> m_sets;
};

}  // namespace airhop
