/*
 * Answers questions about a list of capability sets by asking each set and combining the answers.
 * Yes/no queries go through all, which needs every set to agree and so holds for an empty list.
 * Numeric rules go through collect, which gathers one value per set in list order; a capmath
 * combiner (least common multiple, smallest or largest) then reduces them to one number. Encoding
 * choices go to capchoice with the list and a flag taken from its first set only, so the order in
 * which sets are added can change them.
 */
#include "common/capability/capability_list.h"

#include <algorithm>

#include "common/capability/capability_math.h"
#include "common/capability/encoding_choice.h"

namespace airhop {

namespace {

// A set's value of one rule, collected over the sets and combined.
template <typename Value>
std::vector<std::int64_t> collect(const std::vector<const CCapability*>& sets, Value value,
                                  bool skipZero) {
  // One value per set, duplicates included. With skipZero, a set whose value is 0 is left out and
  // takes no part in the combination.
  std::vector<std::int64_t> values;
  for (const CCapability* set : sets) {
    const std::int64_t v = value(*set);
    if (!skipZero || v != 0) values.push_back(v);
  }
  return values;
}

}  // namespace

int CCapabilityList::add(const CCapability* set) {
  // The same pointer may be added again; it then counts twice in every combination.
  if (set) m_sets.push_back(set);
  return getCount();
}

template <typename Query>
bool CCapabilityList::all(Query query) const {
  // std::all_of returns true for an empty range, which is why every flag query holds when no set
  // was added.
  return std::all_of(m_sets.begin(), m_sets.end(), [&](const CCapability* s) { return query(*s); });
}

bool CCapabilityList::supports(int rfbEncodingType, int subEncodingType) const {
  return all([&](const CCapability& s) { return s.supports(rfbEncodingType, subEncodingType); });
}

bool CCapabilityList::supports(int code) const {
  return all([&](const CCapability& s) { return s.supports(code); });
}

// Each generated method asks the same-named method of every set.
#define AIRHOP_ALL_SETS(name) \
  bool CCapabilityList::name() const { \
    return all([](const CCapability& s) { return s.name(); }); \
  }
AIRHOP_ALL_SETS(isSupportInterruptConnection)
AIRHOP_ALL_SETS(isSupportDynamicResolutionChange)
AIRHOP_ALL_SETS(isSupportPauseAndResume)
AIRHOP_ALL_SETS(isSupportRetryConnection)
AIRHOP_ALL_SETS(isSupportRectWithHeader)
AIRHOP_ALL_SETS(isSupportRectWithoutHeader)
AIRHOP_ALL_SETS(isSupportDES)
AIRHOP_ALL_SETS(isSupportAES)
AIRHOP_ALL_SETS(isSupportStretchJPEG)
AIRHOP_ALL_SETS(isSupportExProtocol)
AIRHOP_ALL_SETS(isRequiredSeparatedUpdateRectCommand)
AIRHOP_ALL_SETS(isSupportUniDirectionalTCPConnect)
AIRHOP_ALL_SETS(isSupportBiDirectionalTCPKeepAlive)
AIRHOP_ALL_SETS(mpcIsSupport)
AIRHOP_ALL_SETS(isOlderPlatform)
#undef AIRHOP_ALL_SETS

bool CCapabilityList::isSendingMode(int mask) const {
  return all([&](const CCapability& s) { return s.isSendingMode(mask); });
}

bool CCapabilityList::hasVideoFormat(int mask) const {
  return all([&](const CCapability& s) { return s.hasVideoFormat(mask); });
}

bool CCapabilityList::isFirstOlderPlatform() const {
  // Looks only at the first set, whereas isOlderPlatform needs every set.
  return !m_sets.empty() && m_sets.front()->isOlderPlatform();
}

bool CCapabilityList::isNewPlatform() const {
  // The negation of isFirstOlderPlatform: an empty list, or one whose first set is of a newer
  // platform, counts as new. This is the flag the raw, JPEG and compress choices receive.
  return m_sets.empty() || !m_sets.front()->isOlderPlatform();
}

const MovieFormat* CCapabilityList::findVideoFormat(int mask) const {
  // Searches sets in the order they were added, so the first hit wins even when a later set also
  // has the format.
  for (const CCapability* set : m_sets) {
    if (const MovieFormat* found = set->findVideoFormat(mask)) return found;
  }
  return nullptr;
}

const std::vector<MovieFormat>& CCapabilityList::getMovieFormatList() const {
  // A function-local static gives an empty list a reference that stays valid after the call.
  // Otherwise the reference points into the first set, which must outlive its use.
  static const std::vector<MovieFormat> kNone;
  return m_sets.empty() ? kNone : m_sets.front()->getMovieFormatList();
}

int CCapabilityList::getCommonRawEncoding(int depth) const {
  return capchoice::rawEncoding(*this, isNewPlatform(), depth);
}

int CCapabilityList::getCommonJpegEncoding(int depth) const {
  return capchoice::jpegEncoding(*this, isNewPlatform(), depth);
}

int CCapabilityList::getCommonCompressEncoding(int depth) const {
  return capchoice::compressEncoding(*this, isNewPlatform(), depth);
}

// Unlike the three choices above, no platform flag is passed.
int CCapabilityList::getCommonBestEncoding() const { return capchoice::bestEncoding(*this); }

int CCapabilityList::getDataWidth(int) const {
  // Zeros are kept here, so one set with an effective width of 0 makes the common width 0.
  return static_cast<int>(capmath::minOf(
      collect(m_sets, [](const CCapability& s) { return s.getEffectiveWidth(); }, false)));
}

int CCapabilityList::getDataHeight(int) const {
  return static_cast<int>(capmath::minOf(
      collect(m_sets, [](const CCapability& s) { return s.getEffectiveHeight(); }, false)));
}

int CCapabilityList::getDataBpp(int depth) const {
  const std::vector<std::int64_t> depths =
      collect(m_sets, [&](const CCapability& s) { return s.getEffectiveDepth(depth); }, false);
  // When the sets disagree, capchoice derives the depth from the asked depth. With one 16-bit and
  // one 32-bit set, the tests expect 32 for 24, 16 for 16 and 0 for 15.
  if (capmath::allEqual(depths)) return static_cast<int>(depths.front());
  return capchoice::depthForAskedDepth(depth);
}

bool CCapabilityList::useDataSize(int width, int height) const {
  // Passes isOlderPlatform, which needs every set to be older, not the first-set flag that the
  // encoding choices use.
  return capchoice::useDataSize(isOlderPlatform(), getDataWidth(), getDataHeight(), width, height);
}

bool CCapabilityList::isOverMaxSize(int width, int height) const {
  // An empty list is never over size; otherwise the limit comes from CCapability alone and does
  // not depend on the sets.
  return !m_sets.empty() && CCapability::isOverMaxSize(width, height);
}

bool CCapabilityList::isDifferentDataSize(int width, int height) const {
  // With a data size of 1024x768, 1280x1024 differs on both sides and answers true, while
  // 1024x1024 shares the width and answers false.
  return width != getDataWidth() && height != getDataHeight();
}

// Zeros are skipped, so a set without a rule leaves the others free. Alignments and units take the
// least common multiple, minimums the largest value, and maximums and throughput the smallest.
// Alignments 8, 0 and 12 give 24; maximums 0, 640 and 0 give 640.
#define AIRHOP_COMMON_RULE(name, combine)                                                     \
  int CCapabilityList::name() const {                                                         \
    return static_cast<int>(                                                                  \
        capmath::combine(collect(m_sets, [](const CCapability& s) { return s.name(); }, true))); \
  }
AIRHOP_COMMON_RULE(getCommonAlignX, lcmOf)
AIRHOP_COMMON_RULE(getCommonAlignY, lcmOf)
AIRHOP_COMMON_RULE(getCommonRectUnitW, lcmOf)
AIRHOP_COMMON_RULE(getCommonRectUnitH, lcmOf)
AIRHOP_COMMON_RULE(getCommonRectMinW, maxOf)
AIRHOP_COMMON_RULE(getCommonRectMinH, maxOf)
AIRHOP_COMMON_RULE(getCommonRectMaxW, minOf)
AIRHOP_COMMON_RULE(getCommonRectMaxH, minOf)
AIRHOP_COMMON_RULE(getCommonThrput, minOf)
AIRHOP_COMMON_RULE(getCommonAlignPic, lcmOf)
#undef AIRHOP_COMMON_RULE

int CCapabilityList::getCommonMaxRectDataSize() const {
  // Skips zeros: sizes 0, 4096 and 8192 give 4096.
  return static_cast<int>(capmath::minOf(
      collect(m_sets, [](const CCapability& s) { return s.getMaxRectDataSize(); }, true)));
}

int CCapabilityList::getCommonMpcMaxVersion() const {
  // Multi-PC values keep zeros, so one set reporting 0 makes each smallest-value limit 0.
  return static_cast<int>(capmath::minOf(
      collect(m_sets, [](const CCapability& s) { return s.multiPC().mpcMaxVersion(); }, false)));
}
int CCapabilityList::getCommonMpcMinVersion() const {
  // Takes the largest value, so a 0 only decides the result when every set reports 0.
  return static_cast<int>(capmath::maxOf(
      collect(m_sets, [](const CCapability& s) { return s.multiPC().mpcMinVersion(); }, false)));
}
int CCapabilityList::getCommonMpcMaxUser() const {
  return static_cast<int>(capmath::minOf(
      collect(m_sets, [](const CCapability& s) { return s.multiPC().mpcMaxUser(); }, false)));
}
int CCapabilityList::getCommonMpcMaxDisplay() const {
  return static_cast<int>(capmath::minOf(
      collect(m_sets, [](const CCapability& s) { return s.multiPC().mpcMaxDisplay(); }, false)));
}
int CCapabilityList::getCommonMpcMaxAudio() const {
  return static_cast<int>(capmath::minOf(
      collect(m_sets, [](const CCapability& s) { return s.multiPC().mpcMaxAudio(); }, false)));
}

std::string CCapabilityList::toString() const {
  std::string text;
  // Sets appear in the order added, and a duplicated set appears twice.
  for (const CCapability* set : m_sets) text += set->toString() + "\n\n";
  return text;
}

void CCapabilityList::dumpRecords(std::ostream& os) const {
  static const char* const kRule = "========================================\n";
  for (const CCapability* set : m_sets) {
    os << kRule;
    set->dumpRecords(os);
    os << kRule;
  }
}

void CCapabilityList::dumpBytes(std::ostream& os) const {
  for (const CCapability* set : m_sets) {
    os << "\n";
    set->dumpBytes(os);
  }
}

}  // namespace airhop
